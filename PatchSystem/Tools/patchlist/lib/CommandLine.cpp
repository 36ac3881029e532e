// Reading one command's arguments by the options it declares, and its usage and help texts.
#include "CommandLine.h"

#include "Output.h"

#include "../../../Framework/System.h"

namespace fs = std::filesystem;

namespace {

bool IsOption(const fs::path& arg)
{
    const auto& text = arg.native();
    return text.size() > 1 && text[0] == '-';
}

const OptionSpec* FindOption(const CommandSpec& command, const std::string& name)
{
    for (const OptionSpec& option : command.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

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
    return text.replace(0, 7, "usage: ");
}

int Usage(const CommandSpec& command, const std::string& problem)
{
    fw::WriteStandardError("patchlist: " + problem + "\n" + UsageLines(command) + "patchlist " + command.name +
                           " --help explains more.\n");
    return 2;
}
