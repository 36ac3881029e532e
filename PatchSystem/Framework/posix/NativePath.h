// Turns the core's UTF-16 paths into POSIX paths. POSIX code only.
#pragma once

#include <string>

namespace fw {

// UTF-8 path for the file system: both "\" and "/" count as separators, so names written
// with backslashes work here too. False for text that is not valid UTF-16 or holds a zero unit.
bool ToNativePath(const std::u16string& path, std::string& native);

} // namespace fw
