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

constexpr char MONITOR_STATE_FIRST_LINE[] = "launch-log-monitor/v1";

// The leaf hashes of the releases of every signed list in `directory` (not below it).
bool ExpectedLeaves(const fs::path& directory, std::set<TreeHash>& leaves)
{
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::vector<uint8_t> bytes;
        std::string error;
        ReleaseRecord record;
        SignedRegions regions;
        if (!ReadWholeFile(it->path(), LIST_FILE_LIMIT, bytes, error) || !ReleaseOfList(bytes, record, regions, error))
            continue; // not a signed list: nothing expected from it
        if (const auto leaf = ReleaseLeafHash(record))
            leaves.insert(*leaf);
    }
    if (ec) {
        Fail(ShowPath(directory) + ": " + ec.message());
        return false;
    }
    return true;
}

struct MonitorState {
    std::string origin;
    std::vector<TreeHash> leaves;
    TreeHash root{};
};

bool ReadMonitorState(const fs::path& path, MonitorState& state, bool& exists)
{
    std::error_code ec;
    exists = fs::exists(fs::symlink_status(path, ec));
    if (!exists)
        return true;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, 64u << 20, bytes, error)) {
        Fail(error);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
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
    if (RootOf(state.leaves) != state.root) {
        Fail(ShowPath(path) + ": the state's leaves do not make its root; it is kept as it is");
        return false;
    }
    return true;
}

bool WriteMonitorState(const fs::path& path, const LogState& log)
{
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
    if (fs::exists(fs::symlink_status(directory / "checkpoint", ec)))
        return Fail(ShowPath(directory) + ": already holds a log; nothing was changed");
    const auto root = RootOf({});
    const auto note = root ? SignNote(CheckpointText({origin, 0, *root}), *signer) : std::nullopt;
    if (!note)
        return Fail("the checkpoint could not be signed");
    if (!WriteAtomically(directory / "checkpoint", std::vector<uint8_t>(note->begin(), note->end()), error, false, false))
        return Fail(error);
    std::fprintf(stderr, "patchlist: an empty release log \"%s\" in %s\n", origin.c_str(), ShowPath(directory).c_str());
    return 0;
}

int LogAddCommand(const fs::path& directory, const fs::path& list, const fs::path& keyPath,
                  const WitnessOptions& witnesses, const std::vector<fs::path>& buildInfos)
{
    std::string error;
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
    if (!LogRelease(LogWriting{directory, *signer, witnesses}, bytes, error))
        return Fail(error);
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
    if (!ReadCheckpoint(source, key, log, error) || !ReadLeaves(source, {}, log, error) ||
        !ReadEntries(source, log, 0, entries, error) || !CheckUpperTiles(source, log, error))
        return Fail(error);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!ParseReleaseLeaf(entries[i], error))
            return Fail(where + ": entry " + std::to_string(i) + " is " + error);
    }
    std::printf("log \"%s\": %llu release(s), root %s; every entry and tile hashes up to the signed checkpoint\n",
                log.checkpoint.origin.c_str(), static_cast<unsigned long long>(log.checkpoint.size),
                Base64(log.checkpoint.root).c_str());
    return 0;
}

int LogMonitorCommand(const std::string& where, const fs::path& pub, const fs::path& statePath,
                      const std::vector<fs::path>& expectGiven)
{
    // The lists the tools recorded as they logged them (a log read from its folder) are expected too:
    // an alarm then means a release the publisher's tools never made.
    std::vector<fs::path> expect = expectGiven;
    std::error_code ec;
    if (!IsUrl(where) && fs::is_directory(LoggedListsOf(fs::u8path(where)), ec))
        expect.push_back(LoggedListsOf(fs::u8path(where)));
    NoteVerifierKey key;
    if (!LoadVerifierKey(pub, key))
        return 1;
    MonitorState seen;
    bool remembered = false;
    if (!ReadMonitorState(statePath, seen, remembered))
        return 1;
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
    const uint64_t from = seen.leaves.size();
    bool read = ReadCheckpoint(source, key, log, error) && ReadLeaves(source, seen.leaves, log, error);
    if (read && remembered) {
        // What the log shows now must extend what it showed before: the RFC 9162 check, over the
        // hashes the monitor kept.
        const auto proof = ConsistencyProof(log.leaves, from, log.leaves.size());
        if (from > 0 && (!proof || !VerifyConsistency(from, log.leaves.size(), *proof, seen.root, log.checkpoint.root))) {
            log.alarm = true;
            error = where + ": the tree of " + std::to_string(log.leaves.size()) + " is not consistent with the tree of " +
                    std::to_string(from) + " seen before";
            read = false;
        }
    }
    read = read && ReadEntries(source, log, from, entries, error);
    if (!read) {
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
        const std::string line = record ? RecordLine(index, *record) : "leaf " + std::to_string(index) + ": " + error;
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
    if (!WriteMonitorState(statePath, log))
        return 1;
    std::printf("log \"%s\": %llu release(s), %zu new, consistent with what was seen before\n",
                log.checkpoint.origin.c_str(), static_cast<unsigned long long>(log.checkpoint.size), entries.size());
    return 0;
}

int WitnessServeCommand(const fs::path& keyPath, const std::vector<fs::path>& logPubs, const fs::path& state,
                        const std::string& listen, const std::string& name, const std::string& requestSeconds)
{
    std::string error;
    fw::HttpServerLimits limits;
    if (!requestSeconds.empty() &&
        (std::from_chars(requestSeconds.data(), requestSeconds.data() + requestSeconds.size(), limits.requestSeconds).ptr !=
             requestSeconds.data() + requestSeconds.size() ||
         limits.requestSeconds < 1 || limits.requestSeconds > 15))
        return Fail("--request-seconds " + requestSeconds + ": a whole number of seconds from 1 to 15");
    // A token key signs as --name, or as its label; a key file carries its own name.
    std::string tokenName = name;
    if (tokenName.empty() && IsTokenUri(ShowPath(keyPath)))
        if (const auto uri = ParsePkcs11Uri(ShowPath(keyPath), error); uri && uri->object)
            tokenName = *uri->object;
    const std::optional<LogSigner> witness = LoadLogKey(keyPath, error, NOTE_COSIGNATURE, tokenName);
    if (!witness)
        return KeyLoadFailure(keyPath, error);
    if (!name.empty() && witness->verifier.name != name)
        return Fail(ShowPath(keyPath) + ": the key is the witness \"" + witness->verifier.name + "\"'s, not \"" + name + "\"'s");
    std::vector<NoteVerifierKey> logs(logPubs.size());
    for (size_t i = 0; i < logPubs.size(); ++i)
        if (!LoadVerifierKey(logPubs[i], logs[i]))
            return 1;
    const size_t colon = listen.rfind(':');
    uint16_t port = 0;
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = colon == std::string::npos ? "" : listen.substr(colon + 1);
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
    return ServeWitness(host, port, limits, logs, state, *witness) ? 0 : 1;
}

namespace {

// patchlist log init|add|verify|monitor.
int LogMain(const Arguments& a)
{
    if (a.operands.empty())
        return Usage(LOG_COMMAND, "log: init, add, verify or monitor");
    const std::string what = ShowPath(a.operands[0]);
    // The second operand, and LIST for add.
    const auto only = [&](std::initializer_list<const char*> allowed) {
        for (const auto& [option, values] : a.options)
            if (std::find(allowed.begin(), allowed.end(), option) == allowed.end())
                return false;
        return true;
    };
    const size_t operands = what == "add" ? 3 : 2;
    if (a.operands.size() != operands)
        return Usage(LOG_COMMAND, "log " + what + ": expected " + std::to_string(operands) + " argument(s) after log, got " +
                     std::to_string(a.operands.size()));
    if (what == "add") {
        if (!a.Has("--key") || !only({"--key", "--witness", "--witness-file", "--witness-threshold", "--buildinfo", "--pkcs11-module"}))
            return Usage(LOG_COMMAND, "log add: DIR LIST.BIN --key LOG.key [--witness URL=W.vkey ... | --witness-file FILE] "
                         "[--witness-threshold N] [--buildinfo BUILDINFO ...]");
        WitnessOptions witnesses;
        if (!LoadWitnesses(a, witnesses, LOG_COMMAND, "log add"))
            return 2;
        return LogAddCommand(a.operands[1], a.operands[2], a.Get("--key"), witnesses, a.All("--buildinfo"));
    }
    if (what == "init") {
        if (!a.Has("--origin") || !a.Has("--key") || !only({"--origin", "--key", "--pkcs11-module"}))
            return Usage(LOG_COMMAND, "log init: DIR --origin ORIGIN --key LOG.key, and nothing else");
        return LogInitCommand(a.operands[1], ShowPath(a.Get("--origin")), a.Get("--key"));
    }
    if (what == "verify") {
        if (!a.Has("--log-pub") || !only({"--log-pub"}))
            return Usage(LOG_COMMAND, "log verify: DIR|URL --log-pub LOG.vkey, and nothing else");
        return LogVerifyCommand(ShowPath(a.operands[1]), a.Get("--log-pub"));
    }
    if (what == "monitor") {
        if (!a.Has("--log-pub") || !a.Has("--state") || !only({"--log-pub", "--state", "--expect"}))
            return Usage(LOG_COMMAND, "log monitor: URL|DIR --log-pub LOG.vkey --state FILE [--expect DIR ...]");
        return LogMonitorCommand(ShowPath(a.operands[1]), a.Get("--log-pub"), a.Get("--state"), a.All("--expect"));
    }
    return Usage(LOG_COMMAND, "log: init, add, verify or monitor, not " + what);
}

int WitnessMain(const Arguments& a)
{
    if (ShowPath(a.operands[0]) != "serve")
        return Usage(WITNESS_COMMAND, "witness: serve");
    return WitnessServeCommand(a.Get("--key"), a.All("--log"), a.Get("--state"), ShowPath(a.Get("--listen")),
                               ShowPath(a.Get("--name")), ShowPath(a.Get("--request-seconds")));
}

} // namespace

const CommandSpec LOG_COMMAND = {
    "log", ANY_OPERANDS,
    "       patchlist log init DIR --origin ORIGIN --key LOG.key\n"
    "       patchlist log add DIR LIST.BIN --key LOG.key [--buildinfo BUILDINFO ...]\n"
    "                                 (appends the release, writes its proof into the list; refused when a launcher\n"
    "                                 of BUILDINFO, or the list's key set, would refuse it; recorded in DIR.lists)\n"
    "       patchlist log add DIR LIST.BIN --key LOG.key --witness URL=W.vkey ... [--witness-threshold N]\n"
    "                                 (or --witness-file FILE: a line \"URL VKEY\" each; the witnesses cosign the checkpoint)\n"
    "       patchlist log verify DIR|URL --log-pub LOG.vkey\n"
    "       patchlist log monitor URL|DIR --log-pub LOG.vkey --state FILE [--expect DIR ...]\n"
    "                                 (a folder log's DIR.lists, the lists the tools logged, is expected too)\n",
    "",
    {{"--origin", VALUE, "ORIGIN", ""},
     {"--key", VALUE, "LOG.key", ""},
     {"--log-pub", VALUE, "LOG.vkey", ""},
     {"--state", VALUE, "FILE", ""},
     {"--expect", REPEATED, "DIR", ""},
     {"--witness", REPEATED, "URL=W.vkey", ""},
     {"--witness-file", VALUE, "FILE", ""},
     {"--witness-threshold", VALUE, "N", ""},
     {"--buildinfo", REPEATED, "BUILDINFO", ""},
     {"--pkcs11-module", VALUE, "PATH", ""}},
    {}, "", "", LogMain};

const CommandSpec WITNESS_COMMAND = {
    "witness", 1,
    "       patchlist witness serve --key W.key --log LOG.vkey ... --state DIR --listen HOST:PORT [--name NAME]\n"
    "                               [--request-seconds N]  (the longest one request may take, head included: 1 to 15, 15)\n",
    "",
    {{"--key", VALUE, "W.key", ""},
     {"--log", REPEATED, "LOG.vkey", ""},
     {"--state", VALUE, "DIR", ""},
     {"--listen", VALUE, "HOST:PORT", ""},
     {"--name", VALUE, "NAME", ""},
     {"--request-seconds", VALUE, "N", ""},
     {"--pkcs11-module", VALUE, "PATH", ""}},
    {"--key", "--log", "--state", "--listen"}, "", "", WitnessMain};
