// Command lines the way Windows forms and reads them. Portable code only, so POSIX builds can
// hand the same text through the launcher as Windows does.
#pragma once

#include <string>
#include <vector>

namespace fw {

// The command line less its first token, the program name: the token ends at the first unit at
// or below U+0020 outside double quotes; the blanks and control units after it are skipped; the
// rest, trailing blanks included, is returned.
std::u16string CommandLineTail(const std::u16string& commandLine);

// Arguments joined into one command line: separated by one blank, each quoted only where it
// needs it (empty, or holding a blank, tab, newline or double quote), with backslashes doubled
// where they come before a quote.
std::u16string JoinArguments(const std::vector<std::u16string>& arguments);

// A command line split into arguments by the rules Windows programs read theirs with: blanks
// and tabs separate outside quotes; 2n backslashes before a quote give n and the quote toggles
// quoting; 2n+1 give n and a literal quote; two quotes inside quotes give one literal quote.
std::vector<std::u16string> SplitArguments(const std::u16string& commandLine);

} // namespace fw
