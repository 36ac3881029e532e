// Judging a list as a given launcher build does, with that launcher's own code.
#include "GenerationCheck.h"

#include "Fetch.h"

#include "../../../Framework/MessageBox.h"
#include "../../../Framework/Utf.h"
#include "../../../Launch/PatchServer.h"
#include "../../../Launch/RunRecord.h"
#include "../../../Launch/Settings.h"
#include "../../../PatchManifest/EntryName.h"
#include "../../../PatchManifest/ManifestReader.h"
#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/digest/HexText.h"
#include "../../../PatchManifest/digest/MD5Context.h"
#include "../../../Framework/Exceptions.h"
#include "../../../Framework/Internet.h"
#include "../../../Framework/Signature.h"

#include <algorithm>

namespace {

// Puts a list, its release log and its served files through a CPatchServer set up from a
// BuildInfo. FetchAsBuilt gets the list's bytes, JudgeAsBuilt judges bytes already at hand,
// CheckLogTilesAsBuilt takes the log place such a verdict can carry, and CheckServedFilesAsBuilt
// downloads and hashes the files the list names. Those that take a URL use its host, port and
// scheme with the build's limits, while JudgeAsBuilt sets up its server with the build's own host.
// Failures come back as text in why or in the verdict, with the launcher's message boxes caught by
// RecordedBoxes.
CPatchServer ServerOf(const BuildInfo& build, const std::string& host, uint32_t port, bool https)
{
    TransferLimits limits;
    limits.manifestMaxBytes = build.manifestMaxBytes;
    // BuildInfo gives deadlines in seconds and the transfer limits want milliseconds: 30 becomes
    // 30000.
    limits.listDeadlineMs = build.listDeadlineSeconds * 1000u;
    limits.logDeadlineMs = build.logDeadlineSeconds * 1000u;
    limits.fileFloorBytesPerSecond = build.downloadFloor;
    // The certificate authority goes along only with https; a plain http server gets an empty one.
    return CPatchServer(fw::Widen(host).c_str(), static_cast<int32_t>(port), limits,
                        ServerSecurity{https, https ? build.authorityPem : std::string()});
}

// The server of `url`, reached as `build`'s launcher reaches its own; nothing, with why, for
// what is not an http:// or https:// URL.
std::optional<CPatchServer> ServerAt(const BuildInfo& build, const std::string& url, std::string& why)
{
    const std::optional<Url> parsed = ParseUrl(url);
    if (!parsed) {
        why = url + " is not an http:// or https:// URL";
        return std::nullopt;
    }
    return ServerOf(build, parsed->host, parsed->port, parsed->https);
}

// The launcher's failure boxes, recorded instead of shown while this lives: they become a reason.
class RecordedBoxes {
public:
    // The recorder holds this object's address, so the object must stay where it is until its
    // destructor runs; that is why copying is deleted. Several boxes are joined as "caption: text;
    // caption: text".
    RecordedBoxes()
    {
        fw::SetMessageBoxRecorder([this](const fw::MessageBoxRecord& box) {
            text += (text.empty() ? "" : "; ") + fw::Utf16ToUtf8Lossy(box.caption) + ": " +
                    fw::Utf16ToUtf8Lossy(box.text);
        });
    }
    // Sets an empty recorder and does not put an earlier one back, so keep the lifetimes of two of
    // these from overlapping.
    ~RecordedBoxes() { fw::SetMessageBoxRecorder({}); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::string text;
};

} // namespace

bool FetchAsBuilt(const BuildInfo& build, const std::string& url, std::vector<uint8_t>& bytes, std::string& why)
{
    const std::optional<CPatchServer> server = ServerAt(build, url, why);
    if (!server)
        return false;
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    // Starts as a failure with status 0, so a download that ends without filling it in is not
    // taken for a 200.
    FetchOutcome outcome{FetchEnd::Failed, 0, std::nullopt};
    // Must exist before the download starts, or its failure box would not be recorded for the
    // reason below.
    RecordedBoxes boxes;
    // ParseUrl can be dereferenced here because ServerAt has already parsed the same text. A
    // signed build asks for the origin's bytes; an unsigned one accepts any cached copy.
    server->DownloadToMemory(fw::Widen(ParseUrl(url)->path), buffer, size,
                             build.Signed() ? fw::CacheUse::FromOrigin : fw::CacheUse::Any, &outcome);
    // Having a buffer is not enough; the status must be 200 as well. A recorded box explains more
    // than the status, so it is preferred as the reason.
    if (!buffer || outcome.status != 200) {
        why = "no list: " + (!boxes.text.empty() ? boxes.text
                                                 : "the server answered " + std::to_string(outcome.status)) +
              " (the player sees \"서버가 작동하지 않습니다.\")";
        return false;
    }
    // Only the first size bytes are the list; the buffer may hold more behind them.
    bytes.assign(buffer->begin(), buffer->begin() + size);
    return true;
}

bool CheckLogTilesAsBuilt(const BuildInfo& build, const std::string& url, const LogPlace& place, std::string& why)
{
    const std::optional<CPatchServer> server = ServerAt(build, url, why);
    if (!server)
        return false;
    RecordedBoxes boxes;
    const std::string where = fw::Utf16ToUtf8Lossy(server->UrlOf(fw::Widen(build.logPath)));
    const uint64_t size = place.checkpoint.size;
    // For a log of size 10 this proves 1 to 10 and 9 to 10. For size 1 both values are skipped;
    // for size 0, size - 1 wraps to the largest number and the test against size skips it, so such
    // logs pass without a request. Size 2 proves 1 to 2 twice.
    for (const uint64_t older : {uint64_t(1), size - 1}) {
        if (older == 0 || older >= size)
            continue;
        size_t requests = 0;
        std::optional<TreeHash> olderRoot;
        // The older tree's root comes out of this same call, as no launcher's memory is at hand;
        // the newer root is the one in the list's checkpoint, which the proof must lead to.
        const auto proof = server->FetchConsistencyProof(fw::Widen(build.logPath), older, size, why, requests, &olderRoot);
        if (!proof) {
            // The right-hand side is built before the assignment, so the cause the call left in
            // why is still there to be wrapped.
            why = "the release log's tiles under " + where + ": " + why + (boxes.text.empty() ? "" : " (" + boxes.text + ")") +
                  "; a player who saw an earlier release is told \"서버가 작동하지 않습니다.\"";
            return false;
        }
        if (!VerifyConsistency(older, size, *proof, *olderRoot, place.checkpoint.root)) {
            why = "the release log's tiles under " + where + " do not lead to the root of the list's checkpoint (the "
                  "tree of " + std::to_string(size) + "); a player who saw an earlier release refuses it as a fork";
            return false;
        }
    }
    return true;
}

// Goes through the rules in order and returns at the first that refuses: signatures and keys (or
// plain parsing for an unsigned build), then freshness, then whether there are entries, then
// whether a patcher is among them. The verdict starts as not accepted, so an early return needs to
// set only the text.
GenerationVerdict JudgeAsBuilt(const BuildInfo& build, const std::vector<uint8_t>& bytes, int64_t now,
                               ListStage stage)
{
    ListKeys keys = build.keys;
    // Set on a copy of the build's keys, so the stage affects this judgement alone.
    keys.logProofFollows = ProofFollows(stage);
    keys.freshnessFollows = FreshnessFollows(stage);
    GenerationVerdict verdict;
    // JudgeList reads its bytes with one zero byte behind them, as a download leaves them.
    std::vector<uint8_t> held(bytes);
    held.push_back(0);
    const CPatchServer server = ServerOf(build, build.host, build.port, build.https);
    std::optional<RootTrust> root;
    // A build without root keys passes a null pointer to JudgeList instead of an empty trust.
    if (!build.roots.empty())
        root = RootTrust{build.roots, build.rootThreshold, std::nullopt, build.minKeySetVersion, now};
    DownloadedList list;
    if (build.Signed()) {
        // The size given is that of bytes, not of held, so the added zero is not counted as part
        // of the list.
        list = server.JudgeList(held, static_cast<uint32_t>(bytes.size()), keys, build.channel,
                                root ? &*root : nullptr);
    } else {
        // An unsigned build only parses the entries. No trailer is set on this path, so the
        // freshness rules below are skipped and logged stays empty.
        const ManifestParse parsed = ParseManifest(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!parsed.error.empty()) {
            verdict.text = "refused: malformed entries (" + parsed.error + ")";
            return verdict;
        }
        list.entries = parsed.entries;
    }
    if (list.signatureRefused) {
        verdict.text = "refused: " + list.refusedBecause;
        return verdict;
    }
    if (list.trailer) {
        const Freshness fresh = JudgeFreshness(*list.trailer, std::nullopt, build.minListVersion, now);
        // An expired list is let through only when its freshness signature is still to come
        // (Offline or Unrefreshed); every other result than Fresh refuses at every stage.
        if (fresh != Freshness::Fresh && !(fresh == Freshness::Expired && keys.freshnessFollows)) {
            verdict.text = FreshnessRefusal(fresh, *list.trailer, std::nullopt, build.minListVersion, now);
            return verdict;
        }
    }
    // Comes after the signature and freshness tests so that their more exact reasons are the ones
    // reported.
    if (list.entries.empty()) {
        verdict.text = "refused: " + (list.refusedBecause.empty() ? std::string("the list names nothing or cannot be read")
                                                                  : list.refusedBecause);
        return verdict;
    }
    if (std::none_of(list.entries.begin(), list.entries.end(),
                     [](const ManifestEntry& entry) { return IsPatcherName(entry.name); })) {
        verdict.text = "refused: the list names no " + fw::Utf16ToUtf8Lossy(PATCHER_FILE_NAME) + " to start";
        return verdict;
    }
    verdict.accepted = true;
    verdict.logged = list.logged;
    verdict.text = "accepted";
    if (list.trailer)
        verdict.text += ": channel \"" + list.trailer->channel + "\", release " + std::to_string(list.trailer->release) +
                        (list.keySet ? ", key set " + std::to_string(list.keySet->version) : std::string());
    else
        verdict.text += " unsigned: " + std::to_string(list.entries.size()) + " entries";
    return verdict;
}

namespace {

// A name of the list as a URL path below the list's folder: "\" between folders, each byte that is
// not plainly safe in a path percent-escaped.
std::string ObjectPathOf(const std::u16string& name)
{
    // Works on UTF-8 bytes, not characters: "data\a b.txt" becomes "data/a%20b.txt", and "é"
    // becomes "%C3%A9".
    std::string utf8 = fw::Utf16ToUtf8Lossy(name), path;
    for (const char c : utf8) {
        // The unsigned value is needed twice: isalnum is undefined for negative values, and %02X
        // must print two digits for bytes of 0x80 and above.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\')
            path += '/';
        else if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~')
            path += c;
        else {
            // Room for "%", two hex digits and the closing zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            path += escaped;
        }
    }
    return path;
}

} // namespace

// Takes the entries in list order and stops at the first failure. Each file is read in pieces
// through one 64 KB buffer and hashed on the way, so a large file is never held whole in memory.
bool CheckServedFilesAsBuilt(const BuildInfo& build, const std::string& url, const std::vector<uint8_t>& bytes,
                             size_t& checked, std::string& why)
{
    checked = 0;
    const std::optional<CPatchServer> server = ServerAt(build, url, why);
    if (!server)
        return false;
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto& entries = read.manifest.entries;
    // Hashes are matched to entries by index, so SHA-256 is used only when the trailer was read
    // without error and has exactly as many hashes as there are entries; otherwise each entry's
    // MD5 is compared.
    const bool hashed = read.trailer.present && read.trailer.error.empty() &&
                        read.trailer.trailer.sha256.size() == entries.size();
    const std::string listPath = ParseUrl(url)->path;
    // Keeps the slash: "/live/list.txt" gives "/live/", and "/list.txt" gives "/".
    const std::string folder = listPath.substr(0, listPath.rfind('/') + 1);
    std::vector<char> buffer(64 * 1024);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& entry = entries[i];
        const std::string name = fw::Utf16ToUtf8Lossy(entry.name);
        const std::string where = fw::Utf16ToUtf8Lossy(server->UrlOf(fw::Widen(folder + ObjectPathOf(entry.name))));
        // One for each file, so that its text concerns this file alone, and outside the try, so
        // that the catch below can still read it.
        RecordedBoxes boxes;
        try {
            fw::CInternetSession session(SESSION_AGENT);
            std::unique_ptr<fw::CHttpConnection> connection;
            std::unique_ptr<fw::CHttpFile> request;
            const uint32_t status = server->OpenObjectRequest(fw::Widen(folder + ObjectPathOf(entry.name)), session,
                                                              connection, request, fw::CacheUse::FromOrigin);
            if (status != 200) {
                why = name + " (" + where + "): the server answered " + std::to_string(status);
                return false;
            }
            fw::CSha256 sha256;
            MD5Context md5;
            uint64_t got = 0;
            for (size_t n; (n = request->Read(buffer.data(), buffer.size())) > 0;) {
                got += n;
                // Stops at the first piece that goes past the named size, so an oversized or
                // endless answer is not read to its end.
                if (got > static_cast<uint64_t>(entry.size))
                    break;
                if (hashed)
                    sha256.Update(buffer.data(), n);
                else
                    md5.Update(buffer.data(), n);
            }
            // Size is judged before the hash, so a short or long file is reported as such and not
            // as a changed one.
            if (got != static_cast<uint64_t>(entry.size)) {
                why = name + " (" + where + "): " + (got > static_cast<uint64_t>(entry.size) ? "more than" : std::to_string(got) + " bytes, not") +
                      " the " + std::to_string(entry.size) + " bytes the list names";
                return false;
            }
            if (hashed) {
                const auto digest = sha256.Final();
                // A digest that could not be computed counts as a mismatch.
                if (!digest || *digest != read.trailer.trailer.sha256[i]) {
                    why = name + " (" + where + "): its bytes are not the ones the list names (SHA-256 " +
                          (digest ? HexText(*digest) : std::string("not computed")) + ", the list's " +
                          HexText(read.trailer.trailer.sha256[i]) + ")";
                    return false;
                }
            } else if (const std::u16string digest = HexDigest(md5.Final()); digest != entry.md5) {
                why = name + " (" + where + "): its bytes are not the ones the list names (MD5 " +
                      fw::Utf16ToUtf8Lossy(digest) + ", the list's " + fw::Utf16ToUtf8Lossy(entry.md5) + ")";
                return false;
            }
        } catch (const fw::CException&) {
            why = name + " (" + where + "): could not be fetched" + (boxes.text.empty() ? "" : ": " + boxes.text);
            return false;
        }
        // Reached only when a file has passed, so after a failure checked is also the index of the
        // entry that failed.
        ++checked;
    }
    return true;
}
