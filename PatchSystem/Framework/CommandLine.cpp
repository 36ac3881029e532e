// Windows command-line rules. Portable code only.
#include "CommandLine.h"

namespace fw {

// Cuts, builds and reads Windows command lines held as UTF-16 text, with no state shared between
// the calls. JoinArguments and SplitArguments are two halves of one convention: what the first
// quotes and escapes, the second restores, so a change to the escaping in one needs its match in
// the other. CommandLineTail follows a simpler rule, in which a double quote only switches quoting
// on or off and a backslash before it means nothing.
std::u16string CommandLineTail(const std::u16string& commandLine)
{
    const std::u16string_view line(commandLine.c_str()); // the system's text ends at a zero unit
    size_t i = 0;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] > u' '); ++i)
        if (line[i] == u'"')
            quoted = !quoted;
    while (i < line.size() && line[i] <= u' ')
        ++i;
    return std::u16string(line.substr(i));
}

std::u16string JoinArguments(const std::vector<std::u16string>& arguments)
{
    std::u16string line;
    for (const std::u16string& argument : arguments) {
        if (!line.empty())
            line += u' ';
        // An empty argument left bare would add only a blank, which SplitArguments skips, so it
        // would be lost.
        if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
            line += argument;
            continue;
        }
        line += u'"';
        size_t backslashes = 0;
        for (char16_t c : argument) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote itself escaped.
            line.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, u'\\'); // before the closing quote
        line += u'"';
    }
    return line;
}

std::vector<std::u16string> SplitArguments(const std::u16string& commandLine)
{
    std::vector<std::u16string> arguments;
    std::u16string current;
    bool inArgument = false;
    bool quoted = false;
    const size_t n = commandLine.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = commandLine[i];
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        // Set before any quote is looked at, so that "" alone still yields an empty argument.
        inArgument = true;
        if (c == u'\\') {
            size_t count = 0;
            while (i < n && commandLine[i] == u'\\')
                ++count, ++i;
            if (i < n && commandLine[i] == u'"') {
                current.append(count / 2, u'\\');
                if (count % 2) {
                    current += u'"';
                    continue;
                }
                // Stepping back cancels the loop's own increment.
                --i; // the quote is read again below
                continue;
            }
            current.append(count, u'\\');
            --i;
            continue;
        }
        if (c == u'"') {
            if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
                current += u'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        current += c;
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

} // namespace fw
