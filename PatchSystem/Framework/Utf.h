// Conversions between the core's UTF-16 text and UTF-8, for the POSIX file system, terminals and tools.
// Portable code only.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Strict conversion: false (and `out` unspecified) when `text` holds a lone surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// For display only: every lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8Lossy(std::u16string_view text);

// Strict conversion: false when `text` is not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF are refused).
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Conversions for fixed texts known to be well formed.
std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);

} // namespace fw
