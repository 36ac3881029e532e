// Between the core's UTF-16 path text and the standard library's file-system paths.
// Portable interface; bodies in win32/Path.cpp and posix/Path.cpp.
#pragma once

#include <filesystem>
#include <string>

namespace fw {

// The UTF-16 text of a file-system path. False when the platform's name is not valid text
// (on POSIX: not UTF-8), which is refused rather than mangled.
bool PathToText(const std::filesystem::path& path, std::u16string& text);

// The file-system path of UTF-16 text; on POSIX "\" counts as a separator.
std::filesystem::path TextToPath(const std::u16string& text);

// A path as messages show it to whoever reads them: with the platform's own separator ("/" on
// POSIX, where the core's "\" is a separator too).
std::u16string ShownPath(const std::u16string& text);

} // namespace fw
