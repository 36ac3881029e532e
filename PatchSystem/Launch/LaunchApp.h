// CLaunchApp: the launcher's application object and its one run.
#pragma once

#include "PatchServer.h"
#include "RunRecord.h"
#include "verify/LogMemory.h"

#include "../Framework/Application.h"
#include "../Framework/Instance.h"
#include "../Framework/Signature.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a launcher built with release keys requires of a signed list beyond its signatures.
struct ListPolicy {
    std::string channel;     // the trailer's channel must be exactly this
    uint64_t minVersion = 0; // the lowest release version accepted before anything is remembered
    uint64_t minKeySetVersion = 0; // with root keys: the lowest key set version ever accepted
    std::u16string product;  // where the lists accepted before are remembered
    std::string logKey;      // the verifier key of the release log that must hold each release; empty: none
    std::vector<std::string> witnessKeys; // the witnesses' verifier keys: its checkpoint must be cosigned
    size_t witnessThreshold = 1;          // by at least this many distinct ones of them
    std::u16string logPath = u"/log/";    // where the release log's tiles are served on the patch server
};

// The root keys a launcher may be built with instead of list keys: the key set a list carries
// must be signed by `threshold` distinct ones of them, and names the list's keys.
struct RootKeys {
    std::vector<fw::P256Point> keys;
    size_t threshold = 1;
};

class CLaunchApp : public fw::CWinApp {
public:
    // `listKeys`: the keys whose signatures the manifest must carry; no release keys for a
    // launcher that takes the manifest unsigned (and then `policy` is not used). `rootKeys`,
    // given instead of list keys: the list's key set names its keys.
    explicit CLaunchApp(const CPatchServer& server, ListKeys listKeys = {}, ListPolicy policy = {}, RootKeys rootKeys = {})
        : m_server(server), m_listKeys(std::move(listKeys)), m_policy(std::move(policy)), m_rootKeys(std::move(rootKeys))
    {
    }

    // Starts the socket layer, takes the single-instance name, fetches the manifest, brings the
    // patcher up to date and hands over to it. Every failure is shown to the player and ends the
    // run; the result is false on every path, so the framework ends the process with exit code 0.
    // What the run did is appended to the run log as it ends.
    bool StartUp() override;

    CPatchServer m_server;
    ListKeys m_listKeys;
    ListPolicy m_policy;
    RootKeys m_rootKeys;

private:
    // Whether the list must be signed: by list keys built in, or under root keys.
    bool Signed() const { return !m_listKeys.release.empty() || !m_rootKeys.keys.empty(); }
    // The first line's account of the keys, counted as the check counts them.
    std::string KeysText() const;
    // The run behind StartUp, writing down each step; what ended it, in a few words.
    std::string Run(CRunRecord& record);

    // A signed list's freshness against what was remembered for this product's channel. A list
    // that is older than before or expired is refused with its box (the expiry box also names the
    // player's and the server's times when `serverDate` differs by more than a few minutes); a
    // fresh one is remembered (a store that cannot be written does not stop the run). True when
    // the run may go on.
    bool AcceptFresh(const ListTrailer& trailer, const std::optional<int64_t>& serverDate, CRunRecord& record) const;

    // The checkpoint of a logged list against the one remembered for its log: the same tree, or a
    // larger one proven (from the log's tiles) to extend it, goes on, and `raise` is then what to
    // remember once the whole list is accepted; a fork is refused with the signature box and both
    // checkpoints in the run log, a log whose tiles cannot be had with the server box. True when
    // the run may go on; `end` says why it may not.
    bool AcceptLogged(const LogPlace& place, std::optional<RememberedCheckpoint>& raise, std::string& end,
                      CRunRecord& record) const;

    // Brings one patcher entry up to date. A download is shown while it runs (after a moment) and
    // can be cancelled by the player: then `cancelled` is set, the old file is kept and nothing
    // may be started. The local patcher is fingerprinted once; an up-to-date one shows nothing.
    // `sha256`: the signed list's hash of the entry, which the local patcher and a new one must match too.
    // The result is DownloadFile's; `what` says what became of the file.
    // `held` (optional, with `sha256`): the patcher is judged and held by one pass (DownloadFile).
    bool UpdatePatcher(const ManifestEntry& entry, const fw::Sha256Digest* sha256, bool& cancelled,
                       std::string& what, HeldPatcher* held) const;

    // Gives up the name, removes every link scheme prefix from the command line and starts the
    // patcher with the rest; a patcher that does not start is reported. For a signed `list` the
    // file is started only when its size, MD5 and SHA-256, taken by the one pass of `held` (or,
    // when nothing is held, read now through the same open file that starts), are those of a
    // patcher entry of the list; otherwise nothing starts, the player is told the patcher could
    // not be verified, and the record names the file and `downloads` (what became of each
    // patcher download). What ended the run, in a few words.
    std::string HandOff(fw::CInstanceMarker& marker, CRunRecord& record, const DownloadedList& list,
                        const std::string& downloads, HeldPatcher& held) const;
};
