// The release log as publishing writes it: a release appended (once), the list recorded beside
// the log, the witnesses' cosignatures gathered, the proof written into the list; and the checks
// that keep the log from holding a release that could not go live. log add and publish both log
// through here, so both refuse the same lists.
#pragma once

#include "BuildInfo.h"
#include "GenerationCheck.h"
#include "LogKey.h"
#include "Witness.h"

#include "../Verbs.h"

#include "../../../PatchManifest/transparency/ReleaseLeaf.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A log to write to, its key and the witnesses to ask.
struct LogWriting {
    std::filesystem::path directory;
    LogSigner signer;
    WitnessOptions witnesses;
};

// Where the tools keep every list they logged (published or not): "<DIR>.lists" beside the log
// folder DIR, one file "leaf-<index>.bin" per release. The monitor reads it as expected releases.
std::filesystem::path LoggedListsOf(const std::filesystem::path& directory);

// "leaf N: channel ..., release ..." for the tools' lines and the monitor.
std::string RecordLine(uint64_t index, const ReleaseRecord& record);

// Appends the release of the signed list `bytes` to the log (unless it holds it), records the
// list, asks the witnesses that have not cosigned the checkpoint, and puts the proof into `bytes`.
// The caller holds the log's lock. False with the reason in `error`; the release may then be in
// the log (and is recorded), `bytes` unchanged.
bool LogRelease(const LogWriting& log, std::vector<uint8_t>& bytes, std::string& error);

// Whether the list `bytes`, not yet logged (and, unless `refreshed`, not yet refreshed either),
// is one every launcher of `builds` would take once it is (without builds: one its own key set's
// rules take, for its own channel; a list without a key set is not judged), and none of its
// expiries is within 3 days. False with the reason in `error`.
bool CheckBeforeLogging(const std::vector<uint8_t>& bytes, const std::vector<BuildInfo>& builds, bool refreshed,
                        std::string& error);
// The same once the proof is in: every rule but the freshness (unless `refreshed`), the
// witnesses each launcher requires among them.
bool CheckLogged(const std::vector<uint8_t>& bytes, const std::vector<BuildInfo>& builds, bool refreshed,
                 std::string& error);
