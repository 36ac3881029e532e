// Starting another program. Portable interface; bodies in win32/ and posix/Shell.cpp.
#pragma once

#include <string>

namespace fw {

// Starts the program at `path` with the verb "open", `parameters` as its command line, an empty
// working directory and the normal show state, without waiting for it. False when it did not
// start. On POSIX the program is started directly (never through a shell) with `parameters`
// split by the Windows rules, and made executable first if it is not.
bool ShellOpen(const std::u16string& path, const std::u16string& parameters);

} // namespace fw
