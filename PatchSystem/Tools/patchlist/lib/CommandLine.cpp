// Reading one command's arguments by the options it declares, and its usage and help texts.
#include "CommandLine.h"

#include "Output.h"

#include "../../../Framework/System.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// A lone "-" is too short to count and stays an operand. "--" does count, so Parse has to catch it
// before it looks the name up. Testing the native text works for narrow and wide paths alike.
bool IsOption(const fs::path& arg)
{
    const auto& text = arg.native();
    return text.size() > 1 && text[0] == '-';
}

// Names match whole: no abbreviations, and "--name=value" is looked up as one name and so found
// unknown. The pointer leads into the command's own options and lives as long as they do.
const OptionSpec* FindOption(const CommandSpec& command, const std::string& name)
{
    for (const OptionSpec& option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

// Only the first problem is kept, since each later check waits for an empty one. `problem` must
// therefore be empty on entry, or nothing is read. When it is set on return, the arguments are
// incomplete.
Arguments Parse(const CommandSpec& command, const std::vector<fs::path>& args, std::string& problem)
{
    Arguments parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size() && problem.empty(); ++i) {
        if (optionsEnded || !IsOption(args[i])) {
            parsed.operands.push_back(args[i]);
            continue;
        }
        const std::string name = ShowPath(args[i]);
        if (name == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = FindOption(command, name);
        // The order matters: a repeat is refused before its value is looked for. A flag stores an
        // empty path, so that Has finds it and Get has a front to return. A value is taken as it
        // stands, even one beginning with "-", and ++i keeps the loop from reading it again.
        if (!option)
            problem = "unknown option " + name;
        else if (parsed.Has(name) && option->kind != REPEATED)
            problem = "option " + name + " given twice";
        else if (option->kind == FLAG)
            parsed.options[name].push_back(fs::path());
        else if (i + 1 == args.size())
            problem = "option " + name + " needs a value";
        else
            parsed.options[name].push_back(args[++i]);
    }
    // Checked after the whole line is read, so an option may come before the one it needs.
    for (const OptionSpec& option : command.options)
        if (problem.empty() && option.needs && parsed.Has(option.name) && !parsed.Has(option.needs))
            problem = std::string(option.name) + " needs " + option.needs;
    for (const std::string& name : command.required)
        if (problem.empty() && !parsed.Has(name))
            problem = "option " + name + " is required";
    if (problem.empty() && command.operands != ANY_OPERANDS && parsed.operands.size() != command.operands)
        problem = "expected " + std::to_string(command.operands) + " argument(s), got " +
                  std::to_string(parsed.operands.size());
    return parsed;
}

std::string UsageLines(const CommandSpec& command)
{
    std::string text = command.usage;
    // Overwrites the first 7 characters with the 7 of "usage: ", so the rest keeps its column;
    // anything but padding there would be lost.
    return text.replace(0, 7, "usage: ");
}

// Runs of spaces shrink to one, and the text always ends in a newline. `from` counts columns the
// caller has already filled; nothing is written for them.
std::string Wrapped(const std::string& text, size_t indent, size_t from)
{
    constexpr size_t WIDTH = 100;
    std::string out;
    size_t column = from;
    bool lineStart = true;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == '\n') {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
            ++at;
            continue;
        }
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word: at column 96 a word of 3 ends at 100 and stays, one
        // of 4 moves down. A line's first word never breaks, so one wider than the line stands
        // uncut.
        if (!lineStart && column + 1 + word.size() > WIDTH) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
        at = end;
    }
    return out + "\n";
}

std::string HelpText(const CommandSpec& command)
{
    constexpr size_t COLUMN = 28;
    std::string text = UsageLines(command) + "\n" + Wrapped(command.about, 0);
    if (!command.options.empty()) {
        text += "\nOptions:\n";
        for (const OptionSpec& option : command.options) {
            std::string name = std::string("  ") + option.name;
            if (*option.value)
                name += std::string(" ") + option.value;
            if (option.kind == REPEATED)
                name += " ...";
            const bool required = std::find(command.required.begin(), command.required.end(), option.name) !=
                                  command.required.end();
            // A name of up to 26 characters keeps at least two spaces before its text: "
            // --pkcs11-module PATH" is 22 and gets 6. A longer one takes the other branch, which
            // also keeps the subtraction from wrapping below zero.
            const std::string what = std::string(required ? "(required) " : "") + option.text;
            // The description beside the name, or under it when the name leaves it no room.
            text += name + (name.size() + 2 > COLUMN ? "\n" + std::string(COLUMN, ' ')
                                                     : std::string(COLUMN - name.size(), ' ')) +
                    Wrapped(what, COLUMN, COLUMN);
        }
        text += "\n" + Wrapped("Options may come before or after the other arguments; -- ends them. An option shown with "
                        "\"...\" may be given more than once.", 0);
    }
    // Compared as a string, because comparing two const char* would compare addresses.
    const bool tokens = std::any_of(command.options.begin(), command.options.end(),
                                    [](const OptionSpec& option) { return std::string(option.name) == "--pkcs11-module"; });
    if (tokens)
        text += Wrapped("A private key option also takes a key in a token: pkcs11:token=LABEL;object=LABEL (or "
                        "id=%XX...) [?pin-source=FILE], through the PKCS #11 driver of --pkcs11-module, "
                        "PATCHLIST_PKCS11_MODULE or p11-kit's proxy; the PIN comes from pin-source, from "
                        "PATCHLIST_PKCS11_PIN, or is asked on the terminal, and is never shown.", 0);
    // 17 is the width of "What it changes: ", as 12 below is that of "Exit codes: ".
    text += "\nWhat it changes: " + Wrapped(command.changes, 0, 17);
    text += "\nExit codes: " + Wrapped(command.exits, 0, 12);
    return text;
}

int Usage(const CommandSpec& command, const std::string& problem)
{
    // The hint follows the usage lines directly, so a command's usage text has to end in a
    // newline.
    fw::WriteStandardError("patchlist: " + problem + "\n" + UsageLines(command) + "patchlist " + command.name +
                           " --help explains more.\n");
    return 2;
}
