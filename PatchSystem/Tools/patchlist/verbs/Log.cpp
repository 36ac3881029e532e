// patchlist log: the release log. init makes an empty one, add appends a list's release and
// writes its proof into the list, verify checks every file of a log, monitor follows a log and
// raises the alarm for a release nobody expected or a log that changed what it showed before.
#include "../Verbs.h"

#include "../lib/BuildInfo.h"
#include "../lib/ListProof.h"
#include "../lib/LogRelease.h"
#include "../lib/Fetch.h"
#include "../lib/ListUpdate.h"
#include "../lib/KeyFiles.h"
#include "../lib/LogKey.h"
#include "../lib/Pkcs11Uri.h"
#include "../lib/Output.h"
#include "../lib/ReleaseLog.h"
#include "../lib/Witness.h"

#include "../../../PatchManifest/Base64.h"
#include "../../../PatchManifest/TimeText.h"
#include "../../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Keeps a release log and checks it from several sides: the commands create a log, append a list's
// release to it, verify every entry, follow it over time, or serve as a witness to it. Commands
// that sign load their key first, and those that write a log or witness state work under a lock.
// The monitor keeps its memory in a text file that starts with this line; ReadMonitorState and
// WriteMonitorState must agree on its layout, and a state with another first line is refused.
constexpr char MONITOR_STATE_FIRST_LINE[] = "launch-log-monitor/v1";

// The leaf hashes of the releases of every signed list in `directory` (not below it).
bool ExpectedLeaves(const fs::path& directory, std::set<TreeHash>& leaves)
{
    std::error_code ec;
    // An error ends the loop and is reported after it. The error_code overloads keep a folder that
    // cannot be read from throwing.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        // An error on one entry only skips that entry, because increment sets `ec` afresh before
        // the loop looks at it again.
        if (!it->is_regular_file(ec))
            continue;
        std::vector<uint8_t> bytes;
        std::string error;
        ReleaseRecord record;
        SignedRegions regions;
        if (!ReadWholeFile(it->path(), LIST_FILE_LIMIT, bytes, error) || !ReleaseOfList(bytes, record, regions, error))
            continue; // not a signed list: nothing expected from it
        // A set is enough: two lists with the same release give the same leaf. A leaf that cannot
        // be computed is left out, so that release would count as unexpected.
        if (const auto leaf = ReleaseLeafHash(record))
            leaves.insert(*leaf);
    }
    // A scan that broke off fails as a whole. With a partial set, the monitor would sound the
    // alarm for releases that do have a list.
    if (ec) {
        Fail(ShowPath(directory) + ": " + ec.message());
        return false;
    }
    return true;
}

// What the monitor remembers between runs. In the file this is four lines, namely the format line,
// the origin, the size and the root in Base64, and then one line of hex for each leaf.
struct MonitorState {
    std::string origin;
    // In log order, so the position in this vector is the release's index in the log, and the size
    // is the index of the first entry not yet seen.
    std::vector<TreeHash> leaves;
    TreeHash root{};
};

// Returns true with `exists` false on the first run, which leaves `state` empty. Returns false
// only for a state that is there but cannot be used, so the caller can tell a fresh start from a
// damaged memory.
bool ReadMonitorState(const fs::path& path, MonitorState& state, bool& exists)
{
    std::error_code ec;
    // Links are not followed, so a dangling link counts as a state that exists. The read below
    // then fails, and the monitor does not quietly start over.
    exists = fs::exists(fs::symlink_status(path, ec));
    if (!exists)
        return true;
    std::vector<uint8_t> bytes;
    std::string error;
    // The limit is 64 MiB, or 67108864 bytes. A leaf takes 65 of them, 64 hex digits and a line
    // feed, which leaves room for just over a million leaves.
    if (!ReadWholeFile(path, 64u << 20, bytes, error)) {
        Fail(error);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    // Only lines closed by a line feed are kept. A file of 3 leaves has 7 lines; if it is cut
    // inside the last one, 6 remain, and 6 - 4 = 2 does not match the recorded size of 3.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const auto root = lines.size() >= 4 ? FromBase64(lines[3]) : std::nullopt;
    uint64_t size = 0;
    // A size that is not a number, or one too large for one, is a damaged state, not a crash.
    const auto read = lines.size() >= 4 ? std::from_chars(lines[2].data(), lines[2].data() + lines[2].size(), size)
                                        : std::from_chars_result{nullptr, std::errc::invalid_argument};
    // The order matters: with fewer than four lines the parse result is an error, so the later
    // parts, which read lines[2] and subtract 4 from an unsigned count, are not reached.
    const bool sized = read.ec == std::errc() && read.ptr == lines[2].data() + lines[2].size() &&
                       lines.size() - 4 == size;
    if (lines.empty() || lines[0] != MONITOR_STATE_FIRST_LINE || !root || root->size() != 32 || !sized) {
        Fail(ShowPath(path) + ": not a monitor's state; it is kept as it is");
        return false;
    }
    state.origin = lines[1];
    std::copy(root->begin(), root->end(), state.root.begin());
    for (size_t i = 4; i < lines.size(); ++i) {
        const auto hash = FromHexText(lines[i]);
        if (!hash || hash->size() != 32) {
            Fail(ShowPath(path) + ": not a monitor's state; it is kept as it is");
            return false;
        }
        TreeHash leaf;
        std::copy(hash->begin(), hash->end(), leaf.begin());
        state.leaves.push_back(leaf);
    }
    // The root is computed again from the leaves, so a changed, lost or swapped leaf line is
    // caught even when each line is well formed. A root that cannot be computed compares as
    // different too.
    if (RootOf(state.leaves) != state.root) {
        Fail(ShowPath(path) + ": the state's leaves do not make its root; it is kept as it is");
        return false;
    }
    return true;
}

// Writes the layout that ReadMonitorState expects, and replaces the previous state in one step, so
// a failed write does not leave half a state behind.
bool WriteMonitorState(const fs::path& path, const LogState& log)
{
    // The root comes from the checkpoint and the leaves from the tiles. The next run accepts this
    // file only if the two agree.
    std::string text = std::string(MONITOR_STATE_FIRST_LINE) + "\n" + log.checkpoint.origin + "\n" +
                       std::to_string(log.checkpoint.size) + "\n" + Base64(log.checkpoint.root) + "\n";
    for (const TreeHash& leaf : log.leaves)
        text += HexText(leaf) + "\n";
    std::string error;
    if (!WriteAtomically(path, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        Fail(error);
        return false;
    }
    return true;
}

} // namespace

int LogInitCommand(const fs::path& directory, const std::string& origin, const fs::path& keyPath)
{
    std::string error;
    // The origin is passed in for keys that carry no name of their own, such as a token's. A key
    // file has its own name, which is why the name is still compared below.
    const std::optional<LogSigner> signer = LoadLogKey(keyPath, error, NOTE_ED25519, origin);
    if (!signer)
        return KeyLoadFailure(keyPath, error);
    if (signer->verifier.name != origin)
        return Fail(ShowPath(keyPath) + ": the key is for the log \"" + signer->verifier.name + "\", not \"" + origin + "\"");
    fw::CFileLock lock;
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec)
        return Fail(ShowPath(directory) + ": " + ec.message());
    if (!TakeToolLock(FolderLockPath(directory), "the log's lock", "log init", lock))
        return 1;
    // Tested under the lock: otherwise two runs could both find no checkpoint and both write one.
    if (fs::exists(fs::symlink_status(directory / "checkpoint", ec)))
        return Fail(ShowPath(directory) + ": already holds a log; nothing was changed");
    // The log starts from the root of the tree with no leaves and size 0, signed like any later
    // checkpoint, so readers need no special case for a new log.
    const auto root = RootOf({});
    const auto note = root ? SignNote(CheckpointText({origin, 0, *root}), *signer) : std::nullopt;
    if (!note)
        return Fail("the checkpoint could not be signed");
    if (!WriteAtomically(directory / "checkpoint", std::vector<uint8_t>(note->begin(), note->end()), error, false, false))
        return Fail(error);
    std::fprintf(stderr, "patchlist: an empty release log \"%s\" in %s\n", origin.c_str(), ShowPath(directory).c_str());
    return 0;
}

// Logs the release of a list and then puts the proof into that list. The order is fixed: key and
// build files, the log's lock, the list's lock, the check, the log, the check of the result, the
// list. A log entry cannot be taken back, so whatever can fail early is done before LogRelease.
int LogAddCommand(const fs::path& directory, const fs::path& list, const fs::path& keyPath,
                  const WitnessOptions& witnesses, const std::vector<fs::path>& buildInfos)
{
    std::string error;
    // The origin is taken from the log in `directory`, so a token key, which has no log name of
    // its own, signs under the name this log already has.
    const std::optional<LogSigner> signer = LoadLogKey(keyPath, error, NOTE_ED25519, LogOriginIn(directory));
    if (!signer)
        return KeyLoadFailure(keyPath, error);
    std::vector<BuildInfo> builds;
    if (!LoadBuildInfos(buildInfos, builds, error))
        return Fail(error);
    // The log's lock, then the list's: every command that takes both takes them in this order.
    fw::CFileLock lock;
    if (!TakeToolLock(FolderLockPath(directory), "the log's lock", "log add", lock))
        return 1;
    ListUpdate update;
    std::vector<uint8_t> bytes;
    if (!update.Begin(list, "log add", true))
        return 1;
    if (!update.Read(bytes, false, error))
        return Fail(error);
    // Nothing is logged that could not go live: the log keeps a release for ever.
    if (!CheckBeforeLogging(bytes, builds, false, error))
        return Fail(ShowPath(list) + ": " + error + "; nothing was logged");
    // The proof goes into `bytes` in memory. The list on disk still has its old content when this
    // call returns.
    if (!LogRelease(LogWriting{directory, *signer, witnesses}, bytes, error))
        return Fail(error);
    // By now the log holds the release, and a failure here holds back the list only. A later run
    // does not add the same release again and can still complete the proof.
    if (!CheckLogged(bytes, builds, false, error))
        return Fail(ShowPath(list) + ": " + error + "; the list was not changed");
    if (!update.Replace(bytes, error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: %s carries the log proof\n", ShowPath(list).c_str());
    return 0;
}

int LogVerifyCommand(const std::string& where, const fs::path& pub)
{
    NoteVerifierKey key;
    if (!LoadVerifierKey(pub, key))
        return 1;
    const LogSource source(where);
    LogState log;
    std::vector<std::string> entries;
    std::string error;
    // Each step relies on what the one before it put into `log`, so they have to run in this
    // order, and the first failure stops the chain with its message. The empty set of known leaves
    // and the start at 0 make this a full read of the log.
    if (!ReadCheckpoint(source, key, log, error) || !ReadLeaves(source, {}, log, error) ||
        !ReadEntries(source, log, 0, entries, error) || !CheckUpperTiles(source, log, error))
        return Fail(error);
    // Correct hashes show only that an entry is the one the log committed to. Parsing shows that
    // it is a release at all.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!ParseReleaseLeaf(entries[i], error))
            return Fail(where + ": entry " + std::to_string(i) + " is " + error);
    }
    std::printf("log \"%s\": %llu release(s), root %s; every entry and tile hashes up to the signed checkpoint\n",
                log.checkpoint.origin.c_str(), static_cast<unsigned long long>(log.checkpoint.size),
                Base64(log.checkpoint.root).c_str());
    return 0;
}

// One run of the monitor: it loads what it saw before, reads the log, proves that the new tree
// extends the old one, reports the new entries and then saves the new state. Exit code 4 means the
// log contradicts itself or its past, 3 an unexpected release, and 1 that no verdict was possible.
int LogMonitorCommand(const std::string& where, const fs::path& pub, const fs::path& statePath,
                      const std::vector<fs::path>& expectGiven)
{
    // The lists the tools recorded as they logged them (a log read from its folder) are expected too:
    // an alarm then means a release the publisher's tools never made.
    std::vector<fs::path> expect = expectGiven;
    std::error_code ec;
    // Only a log read from a folder has such a record beside it, so a URL is judged by the
    // --expect folders alone.
    if (!IsUrl(where) && fs::is_directory(LoggedListsOf(fs::u8path(where)), ec))
        expect.push_back(LoggedListsOf(fs::u8path(where)));
    NoteVerifierKey key;
    if (!LoadVerifierKey(pub, key))
        return 1;
    MonitorState seen;
    bool remembered = false;
    if (!ReadMonitorState(statePath, seen, remembered))
        return 1;
    // A state belongs to one log. Compared with another log's tree it would look like a rewritten
    // history and raise a false alarm.
    if (remembered && seen.origin != key.name)
        return Fail(ShowPath(statePath) + ": the state of the log \"" + seen.origin + "\", not \"" + key.name + "\"");
    std::set<TreeHash> expected;
    for (const fs::path& folder : expect)
        if (!ExpectedLeaves(folder, expected))
            return 1;

    const LogSource source(where);
    LogState log;
    std::vector<std::string> entries;
    std::string error;
    // The number of leaves already seen, and so the index of the first new entry. On the first run
    // it is 0 and every entry in the log is reported.
    const uint64_t from = seen.leaves.size();
    bool read = ReadCheckpoint(source, key, log, error) && ReadLeaves(source, seen.leaves, log, error);
    if (read && remembered) {
        // What the log shows now must extend what it showed before: the RFC 9162 check, over the
        // hashes the monitor kept.
        const auto proof = ConsistencyProof(log.leaves, from, log.leaves.size());
        // With 5 leaves seen and 8 now, the proof has to show that the tree of 5, with the root
        // kept in the state, is the start of the tree of 8 in the checkpoint. From size 0 there is
        // nothing to contradict, so an empty state passes without a proof.
        if (from > 0 && (!proof || !VerifyConsistency(from, log.leaves.size(), *proof, seen.root, log.checkpoint.root))) {
            log.alarm = true;
            error = where + ": the tree of " + std::to_string(log.leaves.size()) + " is not consistent with the tree of " +
                    std::to_string(from) + " seen before";
            read = false;
        }
    }
    // Entries before `from` were reported by an earlier run and are not read again. In the example
    // above, entries 5, 6 and 7 are fetched.
    read = read && ReadEntries(source, log, from, entries, error);
    if (!read) {
        // The flag separates a log that shows something it must not from one that merely could not
        // be read. An unreachable server then ends as an ordinary failure, not as an alarm.
        if (log.alarm) {
            std::printf("ALARM: %s\n", error.c_str());
            return 4;
        }
        return Fail(error);
    }
    bool unexpected = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t index = from + i;
        const auto record = ParseReleaseLeaf(entries[i], error);
        // An entry that does not parse is still reported, by its index and the reason, and its
        // leaf hash is judged like any other.
        const std::string line = record ? RecordLine(index, *record) : "leaf " + std::to_string(index) + ": " + error;
        // With no folder to compare against, nothing can be unexpected, and new entries are only
        // listed. Otherwise the leaf hash decides, taken at the index in the whole log and not at
        // the position among the new entries: for i = 0 after 5 seen leaves that is leaf 5.
        if (!expect.empty() && !expected.count(log.leaves[index])) {
            unexpected = true;
            std::string folders;
            for (const fs::path& folder : expect)
                folders += (folders.empty() ? "" : ", ") + ShowPath(folder);
            std::printf("ALARM: a release that none of the lists in %s holds: %s\n", folders.c_str(), line.c_str());
        } else {
            std::printf("release %s\n", line.c_str());
        }
    }
    if (unexpected)
        return 3; // the state is kept, so the alarm sounds again until the release is accounted for
    // Reached only when the log is consistent and each new release is accounted for, so an alarm
    // does not move the remembered size past the entry that caused it.
    if (!WriteMonitorState(statePath, log))
        return 1;
    std::printf("log \"%s\": %llu release(s), %zu new, consistent with what was seen before\n",
                log.checkpoint.origin.c_str(), static_cast<unsigned long long>(log.checkpoint.size), entries.size());
    return 0;
}

// Checks the options, takes the key and the state folder, and then serves until it is stopped.
// Options and keys come before the folder is created and locked, so a mistake on the command line
// leaves no trace there.
int WitnessServeCommand(const fs::path& keyPath, const std::vector<fs::path>& logPubs, const fs::path& state,
                        const std::string& listen, const std::string& name, const std::string& requestSeconds)
{
    std::string error;
    fw::HttpServerLimits limits;
    // The whole text has to be a number: "5s" stops at the "s" and is refused, as are 0 and 16.
    // Without the option the default in `limits` stands.
    if (!requestSeconds.empty() &&
        (std::from_chars(requestSeconds.data(), requestSeconds.data() + requestSeconds.size(), limits.requestSeconds).ptr !=
             requestSeconds.data() + requestSeconds.size() ||
         limits.requestSeconds < 1 || limits.requestSeconds > 15))
        return Fail("--request-seconds " + requestSeconds + ": a whole number of seconds from 1 to 15");
    // A token key signs as --name, or as its label; a key file carries its own name.
    std::string tokenName = name;
    // The label is used only for a token URI without --name. If the URI does not parse or has no
    // object label, the name stays empty and the decision is left to LoadLogKey.
    if (tokenName.empty() && IsTokenUri(ShowPath(keyPath)))
        if (const auto uri = ParsePkcs11Uri(ShowPath(keyPath), error); uri && uri->object)
            tokenName = *uri->object;
    const std::optional<LogSigner> witness = LoadLogKey(keyPath, error, NOTE_COSIGNATURE, tokenName);
    if (!witness)
        return KeyLoadFailure(keyPath, error);
    // A key file signs under its own name, whatever --name says, so a different --name is refused
    // here and not ignored.
    if (!name.empty() && witness->verifier.name != name)
        return Fail(ShowPath(keyPath) + ": the key is the witness \"" + witness->verifier.name + "\"'s, not \"" + name + "\"'s");
    std::vector<NoteVerifierKey> logs(logPubs.size());
    for (size_t i = 0; i < logPubs.size(); ++i)
        if (!LoadVerifierKey(logPubs[i], logs[i]))
            return 1;
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080", and the brackets are then taken off to leave "::1".
    const size_t colon = listen.rfind(':');
    uint16_t port = 0;
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = colon == std::string::npos ? "" : listen.substr(colon + 1);
    // Port 0 covers several cases at once. Without digits the variable keeps its 0, and 70000 does
    // not fit 16 bits, so from_chars leaves the variable as it was, again 0; both are refused.
    if (host.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), port).ptr != digits.data() + digits.size() ||
        port == 0)
        return Fail("--listen " + listen + ": HOST:PORT, with a numeric address");
    std::error_code ec;
    fs::create_directories(state, ec);
    // One witness process per state: the check against what it cosigned and the update are one step.
    // A second one does not wait for the first to end: it says so and stops.
    fw::CFileLock lock;
    if (!lock.Acquire(state / "lock", 0, "patchlist witness serve (process " + std::to_string(fw::CurrentProcessId()) + ")",
                      error))
        return Fail(ShowPath(state) + ": another witness serves this state folder: " + error);
    // The call returns only when serving ends. The lock is a local variable, so it is held for all
    // that time and released when this function returns.
    return ServeWitness(host, port, limits, logs, state, *witness) ? 0 : 1;
}

namespace {

int LogInitMain(const Arguments& a)
{
    return LogInitCommand(a.operands[0], ShowPath(a.Get("--origin")), a.Get("--key"));
}

int LogAddMain(const Arguments& a)
{
    WitnessOptions witnesses;
    // Witness options that cannot be loaded count as wrong usage, hence 2 and not 1. This happens
    // before the log or the list is opened.
    if (!LoadWitnesses(a, witnesses, LOG_ADD_COMMAND))
        return 2;
    return LogAddCommand(a.operands[0], a.operands[1], a.Get("--key"), witnesses, a.All("--buildinfo"));
}

int LogVerifyMain(const Arguments& a)
{
    return LogVerifyCommand(ShowPath(a.operands[0]), a.Get("--log-pub"));
}

int LogMonitorMain(const Arguments& a)
{
    return LogMonitorCommand(ShowPath(a.operands[0]), a.Get("--log-pub"), a.Get("--state"), a.All("--expect"));
}

int WitnessServeMain(const Arguments& a)
{
    // The arguments are passed by position, and the state folder comes before the address. An
    // absent --name or --request-seconds must arrive as empty text, which the command reads as not
    // given.
    return WitnessServeCommand(a.Get("--key"), a.All("--log"), a.Get("--state"), ShowPath(a.Get("--listen")),
                               ShowPath(a.Get("--name")), ShowPath(a.Get("--request-seconds")));
}

} // namespace

const CommandSpec LOG_INIT_COMMAND = {
    "log init", 1,
    "       patchlist log init DIR --origin ORIGIN --key LOG.key\n",
    "Makes an empty release log in DIR, named ORIGIN, its checkpoint signed by the log key "
    "(keygen --log ORIGIN). Serve DIR beside the list: launchers and monitors read its "
    "checkpoint and tiles.",
    {{"--origin", VALUE, "ORIGIN",
      "the log's name, the one its key was made for; a log under a new key needs a new origin"},
     {"--key", VALUE, "LOG.key",
      "the log's key, which signs its checkpoints"},
     PKCS11_MODULE_OPTION},
    {"--origin", "--key"},
    "DIR and its checkpoint; refused where DIR holds a log already.",
    "0 made, 1 refused or failed, 2 usage.",
    LogInitMain};

// The witness options are not marked as required: a log can be run without witnesses, and
// LoadWitnesses settles what a given combination means.
const CommandSpec LOG_ADD_COMMAND = {
    "log add", 2,
    "       patchlist log add DIR LIST.BIN --key LOG.key [--buildinfo BUILDINFO ...]\n"
    "                         [--witness URL=W.vkey ... | --witness-file FILE] [--witness-threshold N]\n",
    "Appends the release of LIST.BIN to the log in DIR (once: a release there already is "
    "not added again) and writes its proof into the list. Refused, nothing logged, when "
    "the launcher of a --buildinfo (none given: the rules of the list's own key set) would "
    "refuse the list once it is logged. With witnesses, they cosign the new checkpoint; "
    "what fewer than the threshold cosigned is completed by the next run. A logged release "
    "stays in the log for good. publish does this for a release that goes live.",
    {{"--key", VALUE, "LOG.key",
      "the log's key, which signs the new checkpoint"},
     {"--buildinfo", REPEATED, "BUILDINFO",
      "a launcher build whose verdict on the list must be yes before anything is logged"},
     {"--witness", REPEATED, "URL=W.vkey",
      "a witness asked to cosign, and its verifier key"},
     {"--witness-file", VALUE, "FILE",
      "the witnesses, a line \"URL VKEY\" each (blank and \"#\" lines left out)"},
     {"--witness-threshold", VALUE, "N",
      "how many witnesses must cosign (default 1)"},
     PKCS11_MODULE_OPTION},
    {"--key"},
    "the log's checkpoint, tiles and entries, its record of logged lists (DIR.lists beside "
    "it) and LIST.BIN's proof, each committed durably, under the lock of the log's folder "
    "and of the list's. A refusal changes nothing.",
    "0 logged (and cosigned), 1 refused, failed or cosigned by fewer than the threshold, 2 "
    "usage.",
    LogAddMain};

// Verifying needs the log's public key only, so there is no --key and no token option here.
const CommandSpec LOG_VERIFY_COMMAND = {
    "log verify", 1,
    "       patchlist log verify DIR|URL --log-pub LOG.vkey\n",
    "Checks that every entry and tile of the log (a folder, or served at a URL) hashes up "
    "to its checkpoint, and that the log's key signed the checkpoint.",
    {{"--log-pub", VALUE, "LOG.vkey",
      "the log's verifier key"}},
    {"--log-pub"},
    "nothing.",
    "0 valid, 1 not (or it cannot be read), 2 usage.",
    LogVerifyMain};

// --expect is optional, but without it and without a folder's own record of lists, the monitor
// checks consistency only and does not return 3.
const CommandSpec LOG_MONITOR_COMMAND = {
    "log monitor", 1,
    "       patchlist log monitor URL|DIR --log-pub LOG.vkey --state FILE [--expect DIR ...]\n",
    "Follows the log (served at a URL, or a folder) and raises the alarm for a release "
    "that no list in --expect holds, or for a log that is not consistent with what it "
    "showed before (remembered in --state). A folder log's record of the lists the tools "
    "logged (DIR.lists) is expected too. Run it from cron, where the publisher reads its "
    "mail.",
    {{"--log-pub", VALUE, "LOG.vkey",
      "the log's verifier key"},
     {"--state", VALUE, "FILE",
      "what the monitor saw, kept from run to run (made by the first)"},
     {"--expect", REPEATED, "DIR",
      "a folder whose signed lists (every file in it that is one) are the releases expected in the log"}},
    {"--log-pub", "--state"},
    "FILE, committed durably once the log is found consistent; nothing else.",
    "0 consistent, 1 the log cannot be read, 2 usage, 3 a release that no list in --expect "
    "holds, 4 the log is not consistent with what it showed before (or not signed by its "
    "key).",
    LogMonitorMain};

// There are no operands, as everything is named by an option. --log repeats, so one process can
// witness several logs with the same key and state folder.
const CommandSpec WITNESS_SERVE_COMMAND = {
    "witness serve", 0,
    "       patchlist witness serve --key W.key --log LOG.vkey ... --state DIR --listen HOST:PORT [--name NAME]\n"
    "                               [--request-seconds N]\n",
    "Serves add-checkpoint, the witness's side of the log's request, until it is stopped: "
    "for each log of --log it cosigns a checkpoint only when it extends the one it "
    "cosigned before (a consistency proof from that size), and commits that to --state "
    "before it answers; the same checkpoint sent again gets the same line back, with "
    "nothing written or signed. Each request is cut off --request-seconds after its "
    "connection was accepted, and the connections of one address and of its networks are "
    "capped, so no stranger can keep it from cosigning. A TLS proxy goes in front: "
    "docs/witness.md.",
    {{"--key", VALUE, "W.key",
      "the witness's key (keygen --witness), which signs its cosignatures"},
     {"--log", REPEATED, "LOG.vkey",
      "the verifier key of a log it witnesses"},
     {"--state", VALUE, "DIR",
      "where it keeps what it cosigned, a file per log (made if missing); one witness serves "
      "a folder, a second stops at once"},
     {"--listen", VALUE, "HOST:PORT",
      "the numeric address and port it listens on ([::1]:PORT for IPv6)"},
     {"--name", VALUE, "NAME",
      "the name a token key cosigns as (default: its object= label); a key file carries its "
      "own"},
     {"--request-seconds", VALUE, "N",
      "the longest one request may take, its head included: 1 to 15 (default 15)"},
     PKCS11_MODULE_OPTION},
    {"--key", "--log", "--state", "--listen"},
    "the state folder, a file per log, each committed durably before the answer.",
    "1 it cannot start (its key, a log's key, the address, or another witness serves the "
    "folder), 2 usage; it serves until it is stopped.",
    WitnessServeMain};
