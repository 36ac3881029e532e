// patchlist: the publishing tool. Writes the patch server's manifest ("list.bin") for a directory
// tree, shows a manifest, checks a local tree against one, and signs manifests.
#include "Verbs.h"
#include "lib/Output.h"
#include "lib/TokenKey.h"

#include "../../Framework/System.h"

#include "../../Launch/BuildVersion.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every command, in the order --help shows them. A command of two words ("keys make") is a verb of
// the group its first word names.
const CommandSpec* const COMMANDS[] = {
    &MAKE_COMMAND,     &SIGN_COMMAND,      &REFRESH_COMMAND,     &PUBLISH_COMMAND,     &VERIFY_COMMAND,
    &SHOW_COMMAND,     &CHECK_COMMAND,     &KEYGEN_COMMAND,      &PUBKEY_COMMAND,      &KEYID_COMMAND,
    &KEYS_MAKE_COMMAND, &KEYS_SIGN_COMMAND, &KEYS_SHOW_COMMAND,   &LOG_INIT_COMMAND,    &LOG_ADD_COMMAND,
    &LOG_VERIFY_COMMAND, &LOG_MONITOR_COMMAND, &WITNESS_SERVE_COMMAND};

const CommandSpec* FindCommand(const std::string& name)
{
    // Only a full name matches: "keys make" is found, while the bare group "keys" gives nullptr
    // and is left to GroupVerbs.
    for (const CommandSpec* command : COMMANDS)
        if (name == command->name)
            return command;
    return nullptr;
}

// The verbs of `group` ("make", "sign", "show" of keys); none when it is not a group.
std::vector<std::string> GroupVerbs(const std::string& group)
{
    std::vector<std::string> verbs;
    for (const CommandSpec* command : COMMANDS)
        if (std::string name = command->name; name.rfind(group + " ", 0) == 0)
            verbs.push_back(name.substr(group.size() + 1));
    return verbs;
}

// "make, sign or show".
std::string Alternatives(const std::vector<std::string>& words)
{
    std::string text;
    // The last word is tested after the first, so a single word stands alone, two give "a or b"
    // and three give "a, b or c".
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// The usage lines of a group's verbs, and where each is explained.
std::string GroupText(const std::string& group)
{
    std::string text;
    for (const CommandSpec* command : COMMANDS)
        if (std::string(command->name).rfind(group + " ", 0) == 0)
            text += command->usage;
    // Overwrites seven characters, the width of "usage: ", so a command's usage text has to begin
    // with an indent of that width.
    return text.replace(0, 7, "usage: ") + "patchlist " + group + " VERB --help explains one.\n";
}

int GroupUsage(const std::string& group, const std::string& problem)
{
    // A usage error goes to standard error with exit code 2; the same text asked for with --help
    // goes to standard output with 0.
    fw::WriteStandardError("patchlist: " + problem + "\n" + GroupText(group));
    return 2;
}

// patchlist --help: every command's usage, and what they share.
std::string OverviewText()
{
    // The seven leading blanks are the place that "usage: " takes below, which keeps all the
    // commands in one column.
    std::string text = "       patchlist --version\n";
    for (const CommandSpec* command : COMMANDS)
        text += command->usage;
    text.replace(0, 7, "usage: ");
    return text + "\n" +
           Wrapped("patchlist COMMAND --help (or patchlist help COMMAND) explains one command: what it does, each of "
                   "its options, what it changes and its exit codes.\n"
                   "Options may come before or after the other arguments; -- ends them. An option shown with "
                   "\"...\" may be given more than once. A private key option also takes a key in a PKCS #11 "
                   "token (pkcs11:token=LABEL;object=LABEL).\n"
                   "Exit codes: 0 done, 1 failed, 2 usage; check, verify and log monitor tell more by theirs.",
                   0);
}

// No command, or one that is not: the problem and the list of commands.
int UnknownCommand(const std::string& problem = "")
{
    std::vector<std::string> names;
    // A group is listed once, by comparing it with the name added last. This needs the verbs of a
    // group side by side in COMMANDS, and a one-word command at its start, since back() is read
    // without a test for empty.
    for (const CommandSpec* command : COMMANDS)
        if (std::string name = command->name; name.find(' ') == std::string::npos)
            names.push_back(name);
        else if (std::string group = name.substr(0, name.find(' ')); names.back() != group)
            names.push_back(group);
    std::string commands;
    for (const std::string& name : names)
        commands += (commands.empty() ? "" : ", ") + name;
    fw::WriteStandardError((problem.empty() ? "" : "patchlist: " + problem + "\n") +
                           "usage: patchlist COMMAND ..., a command of " + commands +
                           "\n       patchlist COMMAND --help shows its usage, patchlist --help every command's.\n");
    return 2;
}

bool AsksHelp(const fs::path& arg)
{
    return arg == "--help" || arg == "-h";
}

} // namespace

// The words before the options are settled first (help, version, group and verb), each taken off
// args, so that Parse sees only what belongs to the command. The command's own result is the exit
// code.
int main(int argc, char** argv)
{
    // Comes first so that it precedes any token module a command may load.
    fw::RestrictLibrarySearch();
    auto args = fw::ProgramArguments(argc, argv);
    if (args.empty())
        return UnknownCommand();
    std::string name = ShowPath(args[0]);
    if (AsksHelp(args[0]) || name == "help") {
        // "patchlist help COMMAND", "patchlist help GROUP [VERB]" too.
        std::string topic = args.size() > 1 ? ShowPath(args[1]) : "";
        // A third word counts only after a group: "help keys make" looks up "keys make", while
        // "help make more" still explains make.
        if (args.size() > 2 && !GroupVerbs(topic).empty())
            topic += " " + ShowPath(args[2]);
        const CommandSpec* asked = FindCommand(topic);
        // A command goes before a group, and an unknown or absent topic gets the overview, still
        // with exit code 0. The strings are temporaries that live until fputs returns, so c_str()
        // stays valid.
        std::fputs(asked                        ? HelpText(*asked).c_str()
                   : !GroupVerbs(topic).empty() ? GroupText(topic).c_str()
                                                : OverviewText().c_str(),
                   stdout);
        return 0;
    }
    if (name == "--version") {
        std::printf("patchlist %s\n", BuildVersionText());
        return 0;
    }
    args.erase(args.begin());
    if (const std::vector<std::string> verbs = GroupVerbs(name); !verbs.empty()) {
        // "keys --help" is a question and ends with 0; "keys" alone is an incomplete command and
        // ends with 2.
        if (args.empty() || AsksHelp(args[0])) {
            if (!args.empty()) {
                std::fputs(GroupText(name).c_str(), stdout);
                return 0;
            }
            return GroupUsage(name, name + ": " + Alternatives(verbs));
        }
        const std::string verb = ShowPath(args[0]);
        if (!FindCommand(name + " " + verb))
            return GroupUsage(name, name + ": " + Alternatives(verbs) + ", not " + verb);
        // From here the two words are one name, "keys make", which FindCommand knows and the error
        // lines show.
        name += " " + verb;
        args.erase(args.begin());
    }
    const CommandSpec* command = FindCommand(name);
    if (!command)
        return UnknownCommand("unknown command " + name);
    const auto optionsEnd = std::find(args.begin(), args.end(), fs::path("--"));
    // Help is looked for before parsing, so it is given even when the other options are wrong or
    // missing. After "--" a "--help" is an ordinary argument.
    if (std::any_of(args.begin(), optionsEnd, AsksHelp)) {
        std::fputs(HelpText(*command).c_str(), stdout);
        return 0;
    }
    std::string problem;
    const Arguments a = Parse(*command, args, problem);
    if (!problem.empty())
        return Usage(*command, name + ": " + problem);
    // Set before the command runs, since the command may open a key in the token. The path is made
    // absolute, so a relative one is fixed to the current directory of this moment.
    if (a.Has("--pkcs11-module")) {
        std::error_code ec;
        SetTokenModule(fs::absolute(a.Get("--pkcs11-module"), ec));
    }
    return command->run(a);
}
