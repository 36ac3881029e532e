// patchlist: the publishing tool. Writes the patch server's manifest ("list.bin") for a directory
// tree, shows a manifest, checks a local tree against one, and signs manifests.
#include "Verbs.h"
#include "lib/LauncherCheck.h"
#include "lib/Fetch.h"
#include "lib/LogKey.h"
#include "lib/Output.h"
#include "lib/TokenKey.h"

#include "../../Framework/System.h"

#include "Version.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every command, in the order --help shows them.
const CommandSpec* const COMMANDS[] = {&MAKE_COMMAND,   &SIGN_COMMAND,   &REFRESH_COMMAND, &PUBLISH_COMMAND,
                                       &VERIFY_COMMAND, &SHOW_COMMAND,   &CHECK_COMMAND,   &KEYGEN_COMMAND,
                                       &PUBKEY_COMMAND, &KEYID_COMMAND,  &KEYS_COMMAND,    &LOG_COMMAND,
                                       &WITNESS_COMMAND};

const CommandSpec* FindCommand(const std::string& name)
{
    for (const CommandSpec* command : COMMANDS)
        if (name == command->name)
            return command;
    return nullptr;
}

// A piece of the notes and whose it is: the verbs it names (" make refresh "; "" names every verb).
struct UsagePart {
    const char* verbs;
    const char* text;
};

// Notes below the usage lines.
constexpr UsagePart USAGE_NOTES[] = {
    {"",
     "Options may come before or after the other arguments; -- ends the options. Options followed by \"...\"\n"
     "may be given more than once.\n"},
    {" make sign refresh publish keys log witness keygen pubkey ",
     "Every private key option (--key, --refresh-key, --root-key, --log-key, the witness's --key) also takes a\n"
     "token key, pkcs11:token=LABEL;object=LABEL (or id=%XX...) [?pin-source=FILE], through the PKCS #11 driver\n"
     "of --pkcs11-module PATH, PATCHLIST_PKCS11_MODULE or p11-kit's proxy; the PIN comes from pin-source, from\n"
     "PATCHLIST_PKCS11_PIN, or is asked on the terminal. A witness's token key signs as --name, or its label.\n"},
    {" make refresh publish keys ",
     "--expires and --release-expires take a number with s, m, h or d; --version (the release version) defaults\n"
     "to the current UTC time in seconds. --accept-clock issues a list although the one already there was issued\n"
     "later.\n"
     "make, refresh and publish warn within 30 days of the release's or the key set's expiry and refuse\n"
     "within 3 days unless --allow-expiring (keys make, of the key set it makes); they refuse a freshness\n"
     "(--expires) shorter than a day, which runs out before the daily refresh, unless --allow-short.\n"
     "A list's lock is its folder's: FOLDER.lock beside the folder.\n"},
    {" make refresh ",
     "make and refresh take --keys KEYSET: the key set the list carries (refresh: a newer one), with\n"
     "--root-pub ROOT.pub ... [--root-threshold N]: the list is then checked as launchers built with those\n"
     "root keys check it before it is put in place. A list's key set stays through make and refresh\n"
     "unless a newer one is given; it is never lowered.\n"},
    {"",
     "Exit codes: 0 done (check: all up to date; verify: valid), 1 failed (check: not up to date), 2 usage.\n"},
    {" verify ",
     "verify: 3 fewer release keys than the threshold, 4 trailer missing or malformed, 5 another channel,\n"
     "6 expired, 7 no valid freshness signature, 8 the release expired; with --root-pub 9 no key set, 10\n"
     "fewer root keys than the root threshold signed it, 11 the key set expired, 12 a malformed key set;\n"
     "with --log-pub 13 the release is not proven in the log.\n"
     "verify --buildinfo: 0 every launcher accepts and nothing expires within --warn, 1 something does,\n"
     "2 some launcher refuses the list or a served file is not the one it names.\n"},
    {" log ",
     "log monitor: 0 consistent, 3 a release that no list in --expect holds, 4 the log is not consistent\n"
     "with what it showed before (or not signed by its key), 1 it cannot be read.\n"},
};

// The usage of `command`, or of every command, with their notes.
std::string UsageText(const CommandSpec* command)
{
    std::string text = command ? "" : "       patchlist --version\n";
    for (const CommandSpec* each : COMMANDS)
        if (!command || command == each)
            text += each->usage;
    text.replace(0, 7, "usage: ");
    const std::string verb = command ? command->name : "";
    for (const UsagePart& note : USAGE_NOTES)
        if (verb.empty() || !*note.verbs || std::string(note.verbs).find(" " + verb + " ") != std::string::npos)
            text += note.text;
    if (command)
        text += "patchlist --help shows every command.\n";
    return text;
}

// No command, or one that is not: the problem and the list of commands.
int UnknownCommand(const std::string& problem = "")
{
    std::string commands;
    for (const CommandSpec* command : COMMANDS)
        commands += std::string(commands.empty() ? "" : ", ") + command->name;
    fw::WriteStandardError((problem.empty() ? "" : "patchlist: " + problem + "\n") + "usage: patchlist COMMAND ..., a command of " +
                           commands + "\n       patchlist COMMAND --help shows its usage, patchlist --help every command's.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    fw::RestrictLibrarySearch();
    auto args = fw::ProgramArguments(argc, argv);
    if (args.empty())
        return UnknownCommand();
    const std::string name = ShowPath(args[0]);
    const auto asksHelp = [](const fs::path& arg) { return arg == "--help" || arg == "-h"; };
    if (asksHelp(args[0]) || name == "help") {
        // "patchlist help VERB" too.
        const CommandSpec* asked = args.size() > 1 ? FindCommand(ShowPath(args[1])) : nullptr;
        std::fputs(UsageText(asked).c_str(), stdout);
        return 0;
    }
    if (name == "--version") {
        std::puts("patchlist " LAUNCH_VERSION_TEXT);
        return 0;
    }
    const CommandSpec* command = FindCommand(name);
    if (!command)
        return UnknownCommand("unknown command " + name);
    args.erase(args.begin());
    const auto optionsEnd = std::find(args.begin(), args.end(), fs::path("--"));
    if (std::any_of(args.begin(), optionsEnd, asksHelp)) {
        std::fputs(UsageText(command).c_str(), stdout);
        return 0;
    }
    std::string problem;
    const Arguments a = Parse(*command, args, problem);
    if (!problem.empty())
        return Usage(*command, name + ": " + problem);
    if (a.Has("--pkcs11-module")) {
        std::error_code ec;
        SetTokenModule(fs::absolute(a.Get("--pkcs11-module"), ec));
    }
    return command->run(a);
}
