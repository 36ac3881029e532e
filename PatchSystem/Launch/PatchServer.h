// CPatchServer: the patch server endpoint and the transfer operations on it.
#pragma once

#include "RunRecord.h"
#include "Settings.h"
#include "transfer/TransferProgress.h"
#include "verify/Freshness.h"
#include "verify/ListedPatcher.h"

#include "../PatchManifest/ListTrailer.h"
#include "../PatchManifest/signature/ListVerifier.h"
#include "../PatchManifest/ManifestEntry.h"

#include "../Framework/Internet.h"
#include "../Framework/Signature.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class BodySink;

// Time-outs and retries of a transfer session's requests, the most a manifest may hold, and how
// long a list and a log's tiles may take and how slow a file's download may be.
struct TransferLimits {
    uint32_t connectRetries = CONNECT_RETRIES;
    uint32_t connectTimeoutMs = CONNECT_TIMEOUT_MS;
    uint32_t sendTimeoutMs = SEND_TIMEOUT_MS;
    uint32_t receiveTimeoutMs = RECEIVE_TIMEOUT_MS;
    uint32_t manifestMaxBytes = MANIFEST_MAX_BYTES;
    uint32_t listDeadlineMs = LIST_DEADLINE_MS;
    uint32_t logDeadlineMs = LOG_DEADLINE_MS;
    uint32_t fileFloorBytesPerSecond = DOWNLOAD_FLOOR_BYTES_PER_SECOND;
    uint32_t fileFloorWindowMs = DOWNLOAD_FLOOR_WINDOW_MS;
};

// How a fetch ended: the body was read to its end or to where the sink stopped it; the sink did
// not want it; the answer's status was not 200; or a failure was caught and shown.
enum class FetchEnd { Body, NotWanted, Status, Failed };
struct FetchOutcome {
    FetchEnd end;
    uint32_t status;                   // 0 after a failure
    std::optional<int64_t> serverDate; // the answer's Date header, seconds since 1970 UTC
};

// How a caught failure is shown: the caption's end after the class name, and whether a failure
// that is not the framework's own is shown too ("Unknown Error").
struct FailureCaption {
    const char16_t* what;
    bool unknownFailures;
};

// How the patch server is reached: plain HTTP, or HTTPS with the platform's own check of the
// certificate and the host name; and, when given, the one certificate authority trusted for it.
struct ServerSecurity {
    bool https = false;
    std::string authorityPem; // PEM; empty: the platform's own store of authorities
};

// What a launcher built with root keys trusts: the key set a list carries, when enough of these
// keys signed it, it has not expired and is not older than before; its keys then check the list.
struct RootTrust {
    std::vector<fw::P256Point> keys;
    size_t threshold = 1;           // distinct root keys needed; 0 counts as 1
    std::optional<RememberedKeySet> remembered; // the key set this product's channel accepted last
    uint64_t floor = 0;             // the lowest key set version the launcher was built to accept
    int64_t reference = 0;          // the later of the clock and the remembered issued time
};

// What the manifest download found.
struct DownloadedList {
    std::vector<ManifestEntry> entries; // empty when the manifest was not had, not trusted or lists nothing
    bool signatureRefused = false;      // a manifest arrived, but the trusted keys did not vouch for it on this channel
    ListRefusal refusal = ListRefusal::None; // with signatureRefused: which rule refused it
    std::optional<ListTrailer> trailer; // a signed list's trailer, checked for form and channel; its
                                        // hashes stand in the order of `entries`
    std::optional<int64_t> serverDate;  // what the server said the time was when it sent the list
    std::optional<RememberedKeySet> keySet; // with root keys: the key set that was accepted
    bool keySetExpired = false;             // with signatureRefused: only because the key set expired
    std::string refusedBecause;             // why a list that arrived was refused, as the run log says it
    std::optional<LogPlace> logged;         // with a log key: where its release stands in the log
};

class CPatchServer {
public:
    static constexpr size_t HOST_CAPACITY = 256; // units, terminator included

    // Copies `hostName` with its terminator into `host` and keeps `portNumber` as given.
    // A host longer than 255 units is cut to 255, so the terminator always fits.
    CPatchServer(const char16_t* hostName, int32_t portNumber, TransferLimits transferLimits = {},
                 ServerSecurity serverSecurity = {});

    std::u16string HostName() const { return host; }

    // Opens a transfer session of its own, requests `objectPath` and, on status 200, hands the body
    // to `sink` piece by piece. A failure of the framework's kinds, raised by the transfer or by the
    // sink, is caught, the sink abandons what it holds, and the failure is shown as `report` says.
    // `cache`: what the request asks of caches between here and the server; `pace`: its deadline
    // and rate floor, whose breach fails it as a time-out.
    FetchOutcome Fetch(const std::u16string& objectPath, BodySink& sink, const FailureCaption& report,
                       fw::CacheUse cache = fw::CacheUse::Any, const fw::TransferPace& pace = {}) const;

    // Sets the session's time-outs and retries, connects to the endpoint, opens a GET request
    // for `objectPath` (HTTP/1.0), sends it and returns the status code, 0 when none can be read.
    // `connection` and `request` are filled as soon as each exists, so after a failure the caller
    // still owns whatever was made. Raises CInternetException and CMemoryException.
    uint32_t OpenObjectRequest(const std::u16string& objectPath, fw::CInternetSession& session,
                               std::unique_ptr<fw::CHttpConnection>& connection,
                               std::unique_ptr<fw::CHttpFile>& request, fw::CacheUse cache = fw::CacheUse::Any,
                               const fw::TransferPace& pace = {}) const;

    // The Content-Length of the server's answer for `objectPath`, asked for at
    // "<scheme>://host[:port]<objectPath>" (the scheme's default port is left out); 0 whenever it
    // cannot be had, also when the query misses `deadline`.
    uint32_t getFileSize(const std::u16string& objectPath, fw::CacheUse cache = fw::CacheUse::Any,
                         std::optional<fw::SteadyClock::time_point> deadline = std::nullopt) const;

    // Fetches `objectPath` whole. True when the transfer ran to its end: after status 200
    // `buffer` holds the body and one zero byte behind it; after any other status it stays
    // empty and `size` is the size query's answer. A failure is shown in a box captioned
    // "<class name> : download list" and gives false, no buffer and size 0. A body of more than
    // the manifest bound is refused as CMemoryException as soon as it is announced or passes it.
    // `cache`: what the size query and the GET ask of caches; `outcome` (optional) receives how
    // the GET ended. Both requests must have ended by `deadline` (none given: the list deadline
    // from now); one that has not fails as a time-out.
    bool DownloadToMemory(const std::u16string& objectPath, std::optional<std::vector<uint8_t>>& buffer,
                          uint32_t& size, fw::CacheUse cache = fw::CacheUse::Any,
                          FetchOutcome* outcome = nullptr,
                          std::optional<fw::SteadyClock::time_point> deadline = std::nullopt) const;

    // Fetches a small object whole in one GET, with no size query: as DownloadToMemory, but the
    // body is held to `bound` bytes (refused as it passes them), the request must end by
    // `deadline`, and after a status other than 200 `size` is 0. For the log's tiles, which are
    // many and small and each of a size known beforehand.
    bool DownloadSmall(const std::u16string& objectPath, size_t bound, std::optional<std::vector<uint8_t>>& buffer,
                       uint32_t& size, FetchOutcome& outcome, fw::SteadyClock::time_point deadline) const;

    // Brings the entry's file in the program directory up to date from `objectPath`. An up-to-date
    // file is left alone with a line on standard output. Otherwise the body streams into a
    // temporary file beside the target and replaces it only when it ended normally and matches
    // the entry's size and MD5, and `sha256` when given; the target is stamped
    // with the entry's time (0: left as written). A download whose average over any window of the
    // limits' floor falls below the floor fails as a time-out.
    // `progress` (optional) counts the bytes received, and its Cancel stops the transfer at the
    // next piece; another thread may watch the one and set the other while the download runs.
    // False only when the local file cannot be created or replaced, or the entry's name is not a
    // plain relative name (each shown in the framework's box). Transfer and file failures are
    // shown in a box captioned "<class name> : download file" and give true, as do a status other
    // than 200, a cancelled transfer and a body that does not match the entry; in all of these the
    // old file stays as it was. `what` (optional) receives what became of the file, in a few words.
    // `held` (optional, with `sha256`): the file is judged through one read of the held program,
    // and a download is held as it is written, so that what starts is what was judged, read once;
    // its fingerprint is set only when the file it holds matched the entry.
    bool DownloadFile(const std::u16string& objectPath, const ManifestEntry& entry,
                      TransferProgress* progress = nullptr, const fw::Sha256Digest* sha256 = nullptr,
                      std::string* what = nullptr, HeldPatcher* held = nullptr) const;

    // The manifest at `objectPath`, or the empty list when it cannot be fetched, lists nothing or
    // is malformed.
    std::vector<ManifestEntry> DownloadList(const std::u16string& objectPath) const;

    // The manifest at `objectPath`, trusted only when the signatures it carries meet `keys` (see
    // VerifyList) over its exact bytes; the reader sees nothing before that. Without release keys
    // this is the call above. With them, both requests ask caches for the origin's current list,
    // and a manifest that arrived but that the keys do not vouch for, or whose trailer is
    // malformed or for another channel than `channel`, gives no entries and `signatureRefused`.
    // A signed manifest whose entries cannot be read gives no entries, as without keys.
    // With `root`, the list's own key set, checked against it first, gives the keys instead of
    // `keys`; a key set that is missing, not signed by enough root keys, expired or older than
    // remembered refuses the list as a bad signature does.
    DownloadedList DownloadList(const std::u16string& objectPath, const ListKeys& keys,
                                const std::string& channel = {}, const RootTrust* root = nullptr) const;

    // What DownloadList makes of the manifest once it arrived: its first `size` bytes of `manifest`
    // judged by the same rules (the publishing tool judges a list file by them too).
    DownloadedList JudgeList(const std::vector<uint8_t>& manifest, uint32_t size, const ListKeys& keys,
                             const std::string& channel, const RootTrust* root) const;

    // The consistency proof from the release log's tree of `older` leaves to its tree of `newer`,
    // computed from the tiles served under `logPath` (each held to a tile's size; a retired partial
    // tile is read from its full one; all of them within the log deadline). Nothing, with the cause in `why`, when a tile cannot be had
    // or does not hold what it must (a transfer failure is shown as a list's is). `requests`: the
    // tiles asked for.
    // `olderRoot` (optional) receives the root of the older tree as those tiles give it.
    std::optional<std::vector<TreeHash>> FetchConsistencyProof(const std::u16string& logPath, uint64_t older,
                                                               uint64_t newer, std::string& why, size_t& requests,
                                                               std::optional<TreeHash>* olderRoot = nullptr) const;

    // "<scheme>://host[:port]<objectPath>", the scheme's default port left out.
    std::u16string UrlOf(const std::u16string& objectPath) const;

    char16_t host[HOST_CAPACITY];
    int32_t port;
    TransferLimits limits;
    ServerSecurity security;
    // Where every request, the list and each decision on a file are written down, when set.
    CRunRecord* record = nullptr;
};
