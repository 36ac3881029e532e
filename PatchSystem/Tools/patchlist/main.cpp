// patchlist: the publishing tool. Writes the patch server's manifest ("list.bin") for a directory
// tree, shows a manifest, checks a local tree against one, and signs manifests.
#include "Verbs.h"
#include "lib/LauncherCheck.h"
#include "lib/Output.h"

#include "../../Framework/System.h"

#include "Version.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char USAGE[] =
    "usage: patchlist --version\n"
    "       patchlist make DIR -o LIST.BIN [--key RELEASE.key ... [--refresh-key REFRESH.key] [--channel NAME]\n"
    "                                       [--expires 30d] [--release-expires 90d] [--version N] [--accept-clock]\n"
    "                                       [--keys KEYSET] [--root-pub ROOT.pub ... [--root-threshold N]]]\n"
    "       patchlist sign LIST.BIN --key RELEASE.key                 (adds this release key's signature)\n"
    "       patchlist refresh LIST.BIN --key REFRESH.key --pub RELEASE.pub ... [--threshold N] [--expires 30d]\n"
    "                                 [--accept-clock] [--keys KEYSET] [--root-pub ROOT.pub ... [--root-threshold N]]\n"
    "       patchlist verify LIST.BIN --pub RELEASE.pub ... [--threshold N] [--refresh-pub REFRESH.pub ...]\n"
    "                                 [--channel NAME]\n"
    "       patchlist verify LIST.BIN --root-pub ROOT.pub ... [--root-threshold N] [--channel NAME]\n"
    "       patchlist show LIST.BIN [--json] [--pub RELEASE.pub ...] [--refresh-pub REFRESH.pub ...]\n"
    "       patchlist check DIR LIST.BIN\n"
    "       patchlist keygen NAME\n"
    "       patchlist keys make KEYSET --root-key ROOT.key ... --release-pub RELEASE.pub ... [--threshold N]\n"
    "                                  [--refresh-pub REFRESH.pub ...] --version V [--expires 365d] [--list LIST.BIN]\n"
    "       patchlist keys sign KEYSET --root-key ROOT.key             (adds this root key's signature)\n"
    "       patchlist sign FILE --key NAME.key --signature-only       (FILE.sig beside any file, such as SHA256SUMS)\n"
    "       patchlist verify FILE --pub NAME.pub --signature-only\n"
    "Options may come before or after the other arguments; -- ends the options. --key, --pub and\n"
    "--refresh-pub may be given more than once where \"...\" says so.\n"
    "--expires and --release-expires take a number with s, m, h or d; --version (the release version) defaults to the current\n"
    "UTC time in seconds. --accept-clock issues a list although the one already there was issued later.\n"
    "Exit codes: 0 done (check: all up to date; verify: valid), 1 failed (check: not up to date), 2 usage;\n"
    "verify: 3 fewer release keys than the threshold, 4 trailer missing or malformed, 5 another channel,\n"
    "6 expired, 7 no valid freshness signature, 8 the release expired; with --root-pub 9 no key set, 10\n"
    "fewer root keys than the root threshold signed it, 11 the key set expired, 12 a malformed key set.\n"
    "make and refresh take --keys KEYSET: the key set the list carries (refresh: a newer one), with\n"
    "--root-pub ROOT.pub ... [--root-threshold N]: the list is then checked as launchers built with those\n"
    "root keys check it before it is put in place. A list's key set stays through make and refresh\n"
    "unless a newer one is given; it is never lowered.\n";

} // namespace

namespace {

int Usage(const std::string& problem = "")
{
    fw::WriteStandardError((problem.empty() ? "" : "patchlist: " + problem + "\n") + USAGE);
    return 2;
}

// One command's arguments: its operands, and its options with their values ("" for a flag).
struct Arguments {
    std::vector<fs::path> operands;
    std::map<std::string, std::vector<fs::path>> options;
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    fs::path Get(const std::string& name) const { return Has(name) ? options.at(name).front() : fs::path(); }
    std::vector<fs::path> All(const std::string& name) const { return Has(name) ? options.at(name) : std::vector<fs::path>{}; }
};

// How an option is given: alone, with one value, or with a value each time it is repeated.
enum OptionKind { FLAG, VALUE, REPEATED };

struct Command {
    size_t operands;
    std::map<std::string, OptionKind> options;
    std::vector<std::string> required;
};

const std::map<std::string, Command>& Commands()
{
    static const std::map<std::string, Command> commands = {
        {"make", {1, {{"-o", VALUE}, {"--key", REPEATED}, {"--refresh-key", VALUE}, {"--channel", VALUE},
                      {"--expires", VALUE}, {"--release-expires", VALUE}, {"--version", VALUE},
                      {"--accept-clock", FLAG}, {"--keys", VALUE}, {"--root-pub", REPEATED},
                      {"--root-threshold", VALUE}}, {"-o"}}},
        {"refresh", {1, {{"--key", VALUE}, {"--pub", REPEATED}, {"--threshold", VALUE}, {"--expires", VALUE},
                         {"--accept-clock", FLAG}, {"--keys", VALUE}, {"--root-pub", REPEATED},
                         {"--root-threshold", VALUE}}, {"--key"}}},
        {"show", {1, {{"--json", FLAG}, {"--pub", REPEATED}, {"--refresh-pub", REPEATED}, {"--root-pub", REPEATED}}, {}}},
        {"keys", {2, {{"--root-key", REPEATED}, {"--release-pub", REPEATED}, {"--threshold", VALUE},
                      {"--refresh-pub", REPEATED}, {"--version", VALUE}, {"--expires", VALUE}, {"--list", VALUE}},
                  {"--root-key"}}},
        {"check", {2, {}, {}}},
        {"keygen", {1, {}, {}}},
        {"sign", {1, {{"--key", VALUE}, {"--signature-only", FLAG}}, {"--key"}}},
        {"verify", {1, {{"--pub", REPEATED}, {"--threshold", VALUE}, {"--refresh-pub", REPEATED}, {"--channel", VALUE},
                        {"--signature-only", FLAG}, {"--root-pub", REPEATED}, {"--root-threshold", VALUE}}, {}}},
    };
    return commands;
}

bool IsOption(const fs::path& arg)
{
    const auto& text = arg.native();
    return text.size() > 1 && text[0] == '-';
}

// Splits `args` by `command`'s rules; an empty `problem` means they fit.
Arguments Parse(const Command& command, const std::vector<fs::path>& args, std::string& problem)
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
        const auto option = command.options.find(name);
        if (option == command.options.end())
            problem = "unknown option " + name;
        else if (parsed.Has(name) && option->second != REPEATED)
            problem = "option " + name + " given twice";
        else if (option->second == FLAG)
            parsed.options[name].push_back(fs::path());
        else if (i + 1 == args.size())
            problem = "option " + name + " needs a value";
        else
            parsed.options[name].push_back(args[++i]);
    }
    for (const std::string& name : command.required)
        if (problem.empty() && !parsed.Has(name))
            problem = "option " + name + " is required";
    if (problem.empty() && parsed.operands.size() != command.operands)
        problem = "expected " + std::to_string(command.operands) + " argument(s), got " +
                  std::to_string(parsed.operands.size());
    return parsed;
}

} // namespace

int main(int argc, char** argv)
{
    fw::RestrictLibrarySearch();
    auto args = fw::ProgramArguments(argc, argv);
    if (args.empty())
        return Usage();
    const std::string name = ShowPath(args[0]);
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (name == "--version") {
        std::puts("patchlist " LAUNCH_VERSION);
        return 0;
    }
    const auto command = Commands().find(name);
    if (command == Commands().end())
        return Usage("unknown command " + name);
    args.erase(args.begin());
    std::string problem;
    const Arguments a = Parse(command->second, args, problem);
    if (!problem.empty())
        return Usage(name + ": " + problem);

    const TrailerOptions trailer{ShowPath(a.Get("--channel")), ShowPath(a.Get("--expires")), ShowPath(a.Get("--version")),
                                 a.Has("--accept-clock"), ShowPath(a.Get("--release-expires")), a.Get("--keys"),
                                 a.All("--root-pub"), ShowPath(a.Get("--root-threshold"))};
    if ((name == "make" || name == "refresh") && a.Has("--keys") && !a.Has("--root-pub"))
        return Usage(name + ": --keys needs --root-pub ROOT.pub ... (and --root-threshold N when more than one must "
                            "have signed): a key set goes out only after it is checked as the launchers check it");
    if (a.Has("--root-threshold") && !a.Has("--root-pub"))
        return Usage(name + ": --root-threshold needs --root-pub");
    if (name == "keys") {
        const std::string what = ShowPath(a.operands[0]);
        if (what == "make")
            return KeysMakeCommand(a.operands[1], KeySetOptions{a.All("--root-key"), a.All("--release-pub"),
                                                                ShowPath(a.Get("--threshold")), a.All("--refresh-pub"),
                                                                ShowPath(a.Get("--version")), ShowPath(a.Get("--expires")),
                                                                a.Get("--list")});
        if (what != "sign")
            return Usage("keys: make or sign, not " + what);
        if (a.All("--root-key").size() != 1 || a.Has("--release-pub") || a.Has("--refresh-pub") || a.Has("--threshold") ||
            a.Has("--version") || a.Has("--expires") || a.Has("--list"))
            return Usage("keys sign: exactly one --root-key, and nothing else");
        return KeysSignCommand(a.operands[1], a.Get("--root-key"));
    }
    if (name == "make") {
        if (!a.Has("--key") && (a.Has("--channel") || a.Has("--expires") || a.Has("--version") ||
                                a.Has("--refresh-key") || a.Has("--accept-clock") || a.Has("--release-expires") ||
                                a.Has("--root-pub")))
            return Usage("make: --refresh-key, --channel, --expires, --release-expires, --version and --accept-clock "
                         "describe a signed list; they need --key");
        return MakeCommand(a.operands[0], a.Get("-o"), a.All("--key"), a.Get("--refresh-key"), trailer);
    }
    if (name == "refresh")
        return RefreshCommand(a.operands[0], a.Get("--key"), trailer,
                              ReleaseCheck{a.All("--pub"), ShowPath(a.Get("--threshold"))});
    if (name == "show")
        return ShowCommand(a.operands[0], a.Has("--json"), a.All("--pub"), a.All("--refresh-pub"), a.All("--root-pub"));
    if (name == "check")
        return CheckCommand(a.operands[0], a.operands[1]);
    if (name == "keygen")
        return KeygenCommand(a.operands[0]);
    if (name == "sign")
        return SignCommand(a.operands[0], a.Get("--key"), a.Has("--signature-only"));
    if (a.Has("--signature-only") && (a.Has("--threshold") || a.Has("--refresh-pub") || a.Has("--channel") ||
                                      a.Has("--root-pub") || !a.Has("--pub")))
        return Usage("verify: --signature-only checks one detached signature by --pub; --threshold, --refresh-pub, "
                     "--root-pub and --channel are for lists");
    if (a.Has("--root-pub") && (a.Has("--pub") || a.Has("--refresh-pub") || a.Has("--threshold")))
        return Usage("verify: with --root-pub the list's key set names the release and refresh keys; --pub, "
                     "--refresh-pub and --threshold are for lists checked with keys given here");
    if (!a.Has("--root-pub") && a.Has("--root-threshold"))
        return Usage("verify: --root-threshold needs --root-pub");
    if (!a.Has("--root-pub") && !a.Has("--pub"))
        return Usage("verify: option --pub (or --root-pub) is required");
    return VerifyCommand(a.operands[0], VerifyOptions{a.All("--pub"), ShowPath(a.Get("--threshold")),
                                                      a.All("--refresh-pub"), trailer.channel,
                                                      a.Has("--signature-only"), a.All("--root-pub"),
                                                      ShowPath(a.Get("--root-threshold"))});
}
