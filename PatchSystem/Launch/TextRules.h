// Text rules of the hand-off: the command line less the program name, removal of the link
// scheme prefix, and recognising the patcher's manifest entry.
#pragma once

#include <string>

// Replaces every occurrence of `from` in `text` by `to`, changing `text`, and returns a copy of the
// result. The search resumes just behind each inserted `to`, so neither the inserted text nor
// anything before it is searched again. `from` must not be empty (nothing is replaced then).
std::u16string ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to);

// The process command line less its first token, the program name: the token ends at the first
// unit at or below U+0020 outside double quotes; the blanks and control units after it are
// skipped; the rest, trailing blanks included, is returned.
std::u16string CommandLineTail(const std::u16string& commandLine);

// True when `name` is the patcher's file name, "A"-"Z" counting as equal to "a"-"z" and every
// other unit compared exactly.
bool IsPatcherName(const std::u16string& name);
