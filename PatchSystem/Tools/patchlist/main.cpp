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

// A piece of the usage text and whose it is: a verb's usage lines (in the order --help shows
// them), or a note for the verbs it names (" make refresh "; "" names every verb).
struct UsagePart {
    const char* verbs;
    const char* text;
};

constexpr UsagePart VERB_USAGE[] = {
    {"make",
     "       patchlist make DIR -o LIST.BIN [--key RELEASE.key ... [--refresh-key REFRESH.key] [--channel NAME]\n"
     "                                       [--expires 30d] [--release-expires 90d] [--version N] [--accept-clock]\n"
     "                                       [--keys KEYSET] [--root-pub ROOT.pub ... [--root-threshold N]]]\n"},
    {"sign",
     "       patchlist sign LIST.BIN --key RELEASE.key                 (adds this release key's signature)\n"
     "       patchlist sign FILE --key NAME.key --signature-only       (FILE.sig beside any file, such as SHA256SUMS)\n"},
    {"refresh",
     "       patchlist refresh LIST.BIN --key REFRESH.key --pub RELEASE.pub ... [--threshold N] [--expires 30d]\n"
     "                                 [--accept-clock] [--keys KEYSET] [--log-pub LOG.vkey [--log DIR|URL]]\n"
     "       patchlist refresh LIST.BIN --key REFRESH.key --root-pub ROOT.pub ... [--root-threshold N] [...]\n"
     "                                 (the key set names the release keys and their threshold)\n"},
    {"publish",
     "       patchlist publish STAGED LIVE --key REFRESH.key --buildinfo BUILDINFO ... [--expires 30d] [--dry-run]\n"
     "                                 [--create]  (LIVE is made only with --create: the first release)\n"
     "                                 [--keep N]  (releases kept beside a LIVE link, named by version: 3)\n"
     "                                 [--log DIR --log-key LOG.key [--witness URL=W.vkey ... | --witness-file FILE]\n"
     "                                 [--witness-threshold N]]\n"
     "                                 (refreshes a copy of STAGED/list.bin, checks it as each BUILDINFO's launcher would, with\n"
     "                                 --log then logs it, gathers the witnesses and checks it again, keeps LIVE's\n"
     "                                 release in LIVE.previous, then moves the files live, list.bin last;\n"
     "                                 --dry-run makes every check on a copy and changes nothing)\n"},
    {"verify",
     "       patchlist verify LIST.BIN --pub RELEASE.pub ... [--threshold N] [--refresh-pub REFRESH.pub ...]\n"
     "                                 [--channel NAME]\n"
     "       patchlist verify LIST.BIN --root-pub ROOT.pub ... [--root-threshold N] [--channel NAME]\n"
     "                       (either form: [--log-pub LOG.vkey], the release must be proven in that log)\n"
     "       patchlist verify URL|LIST.BIN --buildinfo BUILDINFO ... [--warn 7d] [--no-files]\n"
     "                                 (what the list does to each launcher build, and what expires when; from a URL,\n"
     "                                 every file it names fetched and checked, unless --no-files)\n"
     "       patchlist verify FILE --pub NAME.pub --signature-only\n"},
    {"show",
     "       patchlist show LIST.BIN|URL [--json] [--pub RELEASE.pub ... [--threshold N]] [--refresh-pub REFRESH.pub ...]\n"
     "                                 [--root-pub ROOT.pub ... [--root-threshold N]] [--log-pub LOG.vkey]\n"
     "                                 (the key options verify takes: each signature named by the key given that\n"
     "                                 made it, and each threshold said met or not)\n"},
    {"check", "       patchlist check DIR LIST.BIN|URL\n"},
    {"keygen",
     "       patchlist keygen NAME                                      (a release or refresh key: NAME.key, NAME.pub)\n"
     "       patchlist keygen --log ORIGIN NAME                        (a release log's key: NAME.key, NAME.vkey)\n"
     "       patchlist keygen --witness NAME                           (a witness's key: NAME.key, NAME.vkey)\n"
     "       patchlist keygen --pkcs11 URI NAME [--log ORIGIN | --witness]  (a key made in a token: NAME.pub or NAME.vkey)\n"},
    {"pubkey",
     "       patchlist pubkey URI NAME [--log ORIGIN | --witness]      (NAME.pub or NAME.vkey of a key a token holds)\n"},
    {"keyid",
     "       patchlist keyid FILE.pub ...                               (each key's id, as BUILDINFO and the run log name it)\n"},
    {"keys",
     "       patchlist keys make KEYSET --root-key ROOT.key ... --release-pub RELEASE.pub ... [--threshold N]\n"
     "                                  [--refresh-pub REFRESH.pub ...] --version V [--expires 365d] [--list LIST.BIN]\n"
     "                                  [--log-pub LOG.vkey [--witness-pub W.vkey ... [--witness-threshold N]]]\n"
     "       patchlist keys sign KEYSET --root-key ROOT.key             (shows what it signs, adds this root key's signature)\n"
     "       patchlist keys show KEYSET|LIST.BIN                        (version, expiry, thresholds, key ids, root signatures)\n"},
    {"log",
     "       patchlist log init DIR --origin ORIGIN --key LOG.key\n"
     "       patchlist log add DIR LIST.BIN --key LOG.key [--buildinfo BUILDINFO ...]\n"
     "                                 (appends the release, writes its proof into the list; refused when a launcher\n"
     "                                 of BUILDINFO, or the list's key set, would refuse it; recorded in DIR.lists)\n"
     "       patchlist log add DIR LIST.BIN --key LOG.key --witness URL=W.vkey ... [--witness-threshold N]\n"
     "                                 (or --witness-file FILE: a line \"URL VKEY\" each; the witnesses cosign the checkpoint)\n"
     "       patchlist log verify DIR|URL --log-pub LOG.vkey\n"
     "       patchlist log monitor URL|DIR --log-pub LOG.vkey --state FILE [--expect DIR ...]\n"
     "                                 (a folder log's DIR.lists, the lists the tools logged, is expected too)\n"},
    {"witness",
     "       patchlist witness serve --key W.key --log LOG.vkey ... --state DIR --listen HOST:PORT [--name NAME]\n"
     "                               [--request-seconds N]  (the longest one request may take, head included: 1 to 15, 15)\n"},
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

// The usage of `verb`, or of every verb when it is empty; with its notes, or a pointer to them.
std::string UsageText(const std::string& verb, bool notes = true)
{
    std::string text = verb.empty() ? "       patchlist --version\n" : "";
    for (const UsagePart& usage : VERB_USAGE)
        if (verb.empty() || verb == usage.verbs)
            text += usage.text;
    text.replace(0, 7, "usage: ");
    if (!notes)
        return text + "patchlist " + verb + " --help explains more.\n";
    for (const UsagePart& note : USAGE_NOTES)
        if (verb.empty() || !*note.verbs || std::string(note.verbs).find(" " + verb + " ") != std::string::npos)
            text += note.text;
    if (!verb.empty())
        text += "patchlist --help shows every command.\n";
    return text;
}

bool IsVerb(const std::string& word)
{
    return std::any_of(std::begin(VERB_USAGE), std::end(VERB_USAGE),
                       [&](const UsagePart& usage) { return word == usage.verbs; });
}

} // namespace

namespace {

// A usage error: its one line, then the usage of the command it names first ("log add: ..." is log's),
// or the list of commands.
int Usage(const std::string& problem = "")
{
    const std::string verb = problem.substr(0, problem.find_first_of(" :"));
    std::string commands;
    for (const UsagePart& usage : VERB_USAGE)
        commands += std::string(commands.empty() ? "" : ", ") + usage.verbs;
    fw::WriteStandardError((problem.empty() ? "" : "patchlist: " + problem + "\n") +
                           (IsVerb(verb) ? UsageText(verb, false)
                                         : "usage: patchlist COMMAND ..., a command of " + commands +
                                               "\n       patchlist COMMAND --help shows its usage, patchlist --help "
                                               "every command's.\n"));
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

// A command whose operands are counted by the command itself.
constexpr size_t ANY_OPERANDS = static_cast<size_t>(-1);

struct Command {
    size_t operands;
    std::map<std::string, OptionKind> options;
    std::vector<std::string> required;
};

const std::map<std::string, Command>& Commands()
{
    static const std::map<std::string, Command> commands = {
        {"make", {1, {{"--allow-short", FLAG}, {"--pkcs11-module", VALUE}, {"-o", VALUE}, {"--key", REPEATED}, {"--refresh-key", VALUE}, {"--channel", VALUE},
                      {"--expires", VALUE}, {"--release-expires", VALUE}, {"--version", VALUE},
                      {"--accept-clock", FLAG}, {"--keys", VALUE}, {"--root-pub", REPEATED},
                      {"--root-threshold", VALUE}, {"--allow-expiring", FLAG}}, {"-o"}}},
        {"refresh", {1, {{"--allow-short", FLAG}, {"--pkcs11-module", VALUE}, {"--key", VALUE}, {"--pub", REPEATED}, {"--threshold", VALUE}, {"--expires", VALUE},
                         {"--accept-clock", FLAG}, {"--keys", VALUE}, {"--root-pub", REPEATED},
                         {"--root-threshold", VALUE}, {"--log", VALUE}, {"--log-pub", VALUE},
                         {"--allow-expiring", FLAG}}, {"--key"}}},
        {"publish", {2, {{"--dry-run", FLAG}, {"--create", FLAG}, {"--keep", VALUE}, {"--allow-short", FLAG}, {"--pkcs11-module", VALUE}, {"--key", VALUE}, {"--expires", VALUE}, {"--buildinfo", REPEATED}, {"--accept-clock", FLAG},
                         {"--allow-expiring", FLAG}, {"--log", VALUE}, {"--log-key", VALUE}, {"--witness", REPEATED},
                         {"--witness-file", VALUE}, {"--witness-threshold", VALUE}}, {"--key", "--buildinfo"}}},
        {"keyid", {ANY_OPERANDS, {}, {}}},
        {"pubkey", {2, {{"--log", VALUE}, {"--witness", FLAG}, {"--pkcs11-module", VALUE}}, {}}},
        {"show", {1, {{"--json", FLAG}, {"--pub", REPEATED}, {"--refresh-pub", REPEATED}, {"--root-pub", REPEATED},
                      {"--log-pub", VALUE}, {"--threshold", VALUE}, {"--root-threshold", VALUE}}, {}}},
        {"keys", {2, {{"--pkcs11-module", VALUE}, {"--allow-expiring", FLAG}, {"--root-key", REPEATED}, {"--release-pub", REPEATED}, {"--threshold", VALUE},
                      {"--refresh-pub", REPEATED}, {"--version", VALUE}, {"--expires", VALUE}, {"--list", VALUE},
                      {"--log-pub", VALUE}, {"--witness-pub", REPEATED}, {"--witness-threshold", VALUE}},
                  {}}},
        {"check", {2, {}, {}}},
        {"keygen", {1, {{"--log", VALUE}, {"--witness", FLAG}, {"--pkcs11", VALUE}, {"--pkcs11-module", VALUE}}, {}}},
        {"log", {ANY_OPERANDS, {{"--pkcs11-module", VALUE}, {"--origin", VALUE}, {"--key", VALUE}, {"--log-pub", VALUE}, {"--state", VALUE},
                     {"--expect", REPEATED}, {"--witness", REPEATED}, {"--witness-file", VALUE},
                     {"--witness-threshold", VALUE}, {"--buildinfo", REPEATED}}, {}}},
        {"witness", {1, {{"--pkcs11-module", VALUE}, {"--key", VALUE}, {"--log", REPEATED}, {"--state", VALUE}, {"--listen", VALUE}, {"--name", VALUE},
                         {"--request-seconds", VALUE}},
                     {"--key", "--log", "--state", "--listen"}}},
        {"sign", {1, {{"--pkcs11-module", VALUE}, {"--key", VALUE}, {"--signature-only", FLAG}}, {"--key"}}},
        {"verify", {1, {{"--pub", REPEATED}, {"--threshold", VALUE}, {"--refresh-pub", REPEATED}, {"--channel", VALUE},
                        {"--signature-only", FLAG}, {"--root-pub", REPEATED}, {"--root-threshold", VALUE},
                        {"--log-pub", VALUE}, {"--buildinfo", REPEATED}, {"--warn", VALUE},
                        {"--no-files", FLAG}}, {}}},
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
    if (problem.empty() && command.operands != ANY_OPERANDS && parsed.operands.size() != command.operands)
        problem = "expected " + std::to_string(command.operands) + " argument(s), got " +
                  std::to_string(parsed.operands.size());
    return parsed;
}

// The witnesses of --witness URL=W.vkey (repeated) and --witness-file FILE (a line "URL VKEY" each,
// blank lines and "#" lines left out), and --witness-threshold; false after a usage line.
bool LoadWitnesses(const Arguments& a, WitnessOptions& witnesses, const std::string& verb)
{
    std::string problem;
    const auto add = [&](const std::string& url, const std::string& key, bool text) {
        WitnessPeer peer{url, {}};
        std::string error;
        if (!IsUrl(url)) {
            problem = url + ": not an http:// or https:// URL";
            return false;
        }
        if (text) {
            const auto parsed = ParseVerifierKey(key, error, NOTE_COSIGNATURE);
            if (!parsed) {
                problem = key + ": " + error;
                return false;
            }
            peer.key = *parsed;
        } else if (!LoadVerifierKey(fs::u8path(key), peer.key, NOTE_COSIGNATURE)) {
            problem = key + ": not a witness's verifier key";
            return false;
        }
        for (const WitnessPeer& other : witnesses.peers)
            if (SameWitness(other.key, peer.key)) {
                problem = key + " is the key of the witness \"" + other.key.name + "\" again; a witness counts once";
                return false;
            }
        witnesses.peers.push_back(peer);
        return true;
    };
    for (const fs::path& given : a.All("--witness")) {
        const std::string text = ShowPath(given);
        const size_t equals = text.rfind('=');
        if (equals == std::string::npos || !add(text.substr(0, equals), text.substr(equals + 1), false)) {
            Usage(verb + ": --witness URL=W.vkey" + (problem.empty() ? std::string() : ": " + problem));
            return false;
        }
    }
    if (a.Has("--witness-file")) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadWholeFile(a.Get("--witness-file"), 64 * 1024, bytes, error)) {
            Usage(verb + ": " + error);
            return false;
        }
        const std::string text(bytes.begin(), bytes.end());
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            at = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            const size_t space = line.find(' ');
            if (space == std::string::npos || !add(line.substr(0, space), line.substr(line.find_first_not_of(' ', space)), true)) {
                Usage(verb + ": " + ShowPath(a.Get("--witness-file")) + ": \"" + line + "\" is not \"URL VKEY\"" +
                      (problem.empty() ? std::string() : ": " + problem));
                return false;
            }
        }
    }
    std::string threshold = ShowPath(a.Get("--witness-threshold"));
    if (!threshold.empty() && witnesses.peers.empty()) {
        Usage(verb + ": --witness-threshold needs witnesses");
        return false;
    }
    if (!ParseThreshold(threshold, witnesses.threshold, "--witness-threshold"))
        return false;
    if (!witnesses.peers.empty() && witnesses.threshold > witnesses.peers.size()) {
        Usage(verb + ": --witness-threshold " + threshold + " is above the " + std::to_string(witnesses.peers.size()) +
              " witness(es) given");
        return false;
    }
    return true;
}

// patchlist log init|add|verify|monitor.
int LogVerb(const std::string& what, const Arguments& a)
{
    // The second operand, and LIST for add.
    const auto only = [&](std::initializer_list<const char*> allowed) {
        for (const auto& [option, values] : a.options)
            if (std::find(allowed.begin(), allowed.end(), option) == allowed.end())
                return false;
        return true;
    };
    const size_t operands = what == "add" ? 3 : 2;
    if (a.operands.size() != operands)
        return Usage("log " + what + ": expected " + std::to_string(operands) + " argument(s) after log, got " +
                     std::to_string(a.operands.size()));
    if (what == "add") {
        if (!a.Has("--key") || !only({"--key", "--witness", "--witness-file", "--witness-threshold", "--buildinfo", "--pkcs11-module"}))
            return Usage("log add: DIR LIST.BIN --key LOG.key [--witness URL=W.vkey ... | --witness-file FILE] "
                         "[--witness-threshold N] [--buildinfo BUILDINFO ...]");
        WitnessOptions witnesses;
        if (!LoadWitnesses(a, witnesses, "log add"))
            return 2;
        return LogAddCommand(a.operands[1], a.operands[2], a.Get("--key"), witnesses, a.All("--buildinfo"));
    }
    if (what == "init") {
        if (!a.Has("--origin") || !a.Has("--key") || !only({"--origin", "--key", "--pkcs11-module"}))
            return Usage("log init: DIR --origin ORIGIN --key LOG.key, and nothing else");
        return LogInitCommand(a.operands[1], ShowPath(a.Get("--origin")), a.Get("--key"));
    }
    if (what == "verify") {
        if (!a.Has("--log-pub") || !only({"--log-pub"}))
            return Usage("log verify: DIR|URL --log-pub LOG.vkey, and nothing else");
        return LogVerifyCommand(ShowPath(a.operands[1]), a.Get("--log-pub"));
    }
    if (what == "monitor") {
        if (!a.Has("--log-pub") || !a.Has("--state") || !only({"--log-pub", "--state", "--expect"}))
            return Usage("log monitor: URL|DIR --log-pub LOG.vkey --state FILE [--expect DIR ...]");
        return LogMonitorCommand(ShowPath(a.operands[1]), a.Get("--log-pub"), a.Get("--state"), a.All("--expect"));
    }
    return Usage("log: init, add, verify or monitor, not " + what);
}

} // namespace

int main(int argc, char** argv)
{
    fw::RestrictLibrarySearch();
    auto args = fw::ProgramArguments(argc, argv);
    if (args.empty())
        return Usage();
    const std::string name = ShowPath(args[0]);
    const auto asksHelp = [](const fs::path& arg) { return arg == "--help" || arg == "-h"; };
    if (asksHelp(args[0]) || name == "help") {
        // "patchlist help VERB" too.
        std::fputs(UsageText(args.size() > 1 && IsVerb(ShowPath(args[1])) ? ShowPath(args[1]) : "").c_str(), stdout);
        return 0;
    }
    if (name == "--version") {
        std::puts("patchlist " LAUNCH_VERSION_TEXT);
        return 0;
    }
    const auto command = Commands().find(name);
    if (command == Commands().end())
        return Usage("unknown command " + name);
    args.erase(args.begin());
    const auto optionsEnd = std::find(args.begin(), args.end(), fs::path("--"));
    if (std::any_of(args.begin(), optionsEnd, asksHelp)) {
        std::fputs(UsageText(name).c_str(), stdout);
        return 0;
    }
    std::string problem;
    const Arguments a = Parse(command->second, args, problem);
    if (!problem.empty())
        return Usage(name + ": " + problem);
    if (a.Has("--pkcs11-module")) {
        std::error_code ec;
        SetTokenModule(fs::absolute(a.Get("--pkcs11-module"), ec));
    }

    const TrailerOptions trailer{ShowPath(a.Get("--channel")), ShowPath(a.Get("--expires")), ShowPath(a.Get("--version")),
                                 a.Has("--accept-clock"), ShowPath(a.Get("--release-expires")), a.Get("--keys"),
                                 a.All("--root-pub"), ShowPath(a.Get("--root-threshold")), a.Get("--log"),
                                 a.Get("--log-pub"), a.Has("--allow-expiring"), a.Has("--allow-short")};
    if ((name == "make" || name == "refresh") && a.Has("--keys") && !a.Has("--root-pub"))
        return Usage(name + ": --keys needs --root-pub ROOT.pub ... (and --root-threshold N when more than one must "
                            "have signed): a key set goes out only after it is checked as the launchers check it");
    if (name == "refresh" && a.Has("--log") && !a.Has("--log-pub"))
        return Usage(name + ": --log needs --log-pub LOG.vkey: the proof is checked as the launchers check it");
    if (a.Has("--root-threshold") && !a.Has("--root-pub"))
        return Usage(name + ": --root-threshold needs --root-pub");
    if (name == "keys") {
        const std::string what = ShowPath(a.operands[0]);
        if (what == "make" && !a.Has("--root-key"))
            return Usage("keys make: --root-key ROOT.key ... is needed: the root keys sign the key set");
        if (what == "make")
            return KeysMakeCommand(a.operands[1], KeySetOptions{a.All("--root-key"), a.All("--release-pub"),
                                                                ShowPath(a.Get("--threshold")), a.All("--refresh-pub"),
                                                                ShowPath(a.Get("--version")), ShowPath(a.Get("--expires")),
                                                                a.Get("--list"), a.Get("--log-pub"),
                                                                a.All("--witness-pub"),
                                                                ShowPath(a.Get("--witness-threshold")),
                                                                a.Has("--allow-expiring")});
        if (what == "show") {
            if (!a.options.empty())
                return Usage("keys show: FILE (a key set, or a list that carries one), and nothing else");
            return KeysShowCommand(a.operands[1]);
        }
        if (what != "sign")
            return Usage("keys: make, sign or show, not " + what);
        if (a.All("--root-key").size() != 1 || a.Has("--release-pub") || a.Has("--refresh-pub") || a.Has("--threshold") ||
            a.Has("--version") || a.Has("--expires") || a.Has("--list") || a.Has("--log-pub") ||
            a.Has("--witness-pub") || a.Has("--witness-threshold") || a.Has("--allow-expiring"))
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
    if (name == "refresh" && !a.Has("--pub") && !a.Has("--root-pub"))
        return Usage("refresh: --pub RELEASE.pub ... [--threshold N], or --root-pub ROOT.pub ... [--root-threshold N] "
                     "whose key set names the release keys: only content the release keys signed is refreshed");
    if (name == "refresh")
        return RefreshCommand(a.operands[0], a.Get("--key"), trailer,
                              ReleaseCheck{a.All("--pub"), ShowPath(a.Get("--threshold"))});
    if (name == "show")
        return ShowCommand(a.operands[0], a.Has("--json"), a.All("--pub"), a.All("--refresh-pub"), a.All("--root-pub"),
                           a.Get("--log-pub"), ShowPath(a.Get("--threshold")), ShowPath(a.Get("--root-threshold")));
    if (name == "publish") {
        PublishLog log;
        if (a.Has("--log") != a.Has("--log-key") ||
            (!a.Has("--log") && (a.Has("--witness") || a.Has("--witness-file") || a.Has("--witness-threshold"))))
            return Usage("publish: --log DIR and --log-key LOG.key go together, and witnesses need them");
        if (a.Has("--log")) {
            log.directory = a.Get("--log");
            log.key = a.Get("--log-key");
            if (!LoadWitnesses(a, log.witnesses, "publish"))
                return 2;
        }
        // publish's --log is the log it writes to; its refresh keeps the list's proof as it is.
        TrailerOptions refreshing = trailer;
        refreshing.log.clear();
        size_t keep = 3;
        if (const std::string text = ShowPath(a.Get("--keep")); !text.empty() &&
            (std::from_chars(text.data(), text.data() + text.size(), keep).ptr != text.data() + text.size() || keep < 2 ||
             keep > 100))
            return Usage("publish: --keep N: how many releases stay beside LIVE, the live one and LIVE.previous's "
                         "among them: 2 to 100");
        return PublishCommand(a.operands[0], a.operands[1], a.Get("--key"), refreshing, a.All("--buildinfo"),
                              a.Has("--log") ? &log : nullptr, a.Has("--dry-run"), a.Has("--create"), keep);
    }
    if (name == "keyid")
        return a.operands.empty() ? Usage("keyid: FILE.pub ...") : KeyIdCommand(a.operands);
    if (name == "check")
        return CheckCommand(a.operands[0], a.operands[1]);
    if (name == "keygen")
        return a.Has("--log") && a.Has("--witness")
                   ? Usage("keygen: --log ORIGIN or --witness, not both")
                   : KeygenCommand(a.operands[0], ShowPath(a.Get("--log")), a.Has("--witness"), ShowPath(a.Get("--pkcs11")));
    if (name == "pubkey") {
        if (a.Has("--log") && a.Has("--witness"))
            return Usage("pubkey: --log ORIGIN or --witness, not both");
        return PubkeyCommand(ShowPath(a.operands[0]), a.operands[1], ShowPath(a.Get("--log")), a.Has("--witness"));
    }
    if (name == "witness")
        return ShowPath(a.operands[0]) != "serve"
                   ? Usage("witness: serve")
                   : WitnessServeCommand(a.Get("--key"), a.All("--log"), a.Get("--state"), ShowPath(a.Get("--listen")),
                                         ShowPath(a.Get("--name")), ShowPath(a.Get("--request-seconds")));
    if (name == "log")
        return a.operands.empty() ? Usage("log: init, add, verify or monitor") : LogVerb(ShowPath(a.operands[0]), a);
    if (name == "sign")
        return SignCommand(a.operands[0], a.Get("--key"), a.Has("--signature-only"));
    if (a.Has("--buildinfo")) {
        if (a.options.size() != 1u + a.Has("--warn") + a.Has("--no-files"))
            return Usage("verify URL|LIST.BIN --buildinfo BUILDINFO ... [--warn 7d] [--no-files], and nothing else: each "
                         "BUILDINFO names its launcher's keys and channel");
        return VerifyBuildsCommand(ShowPath(a.operands[0]), a.All("--buildinfo"), ShowPath(a.Get("--warn")),
                                   !a.Has("--no-files"));
    }
    if (a.Has("--warn"))
        return Usage("verify: --warn is for --buildinfo");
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
                                                      ShowPath(a.Get("--root-threshold")), a.Get("--log-pub")});
}
