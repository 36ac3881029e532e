// A list judged as the launcher a BUILDINFO describes judges it on a fresh install: fetched with
// that launcher's own transfer code, then its key set, signatures, channel, floors and expiries,
// and whether it names a patcher to start.
#pragma once

#include "BuildInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GenerationVerdict {
    bool accepted = false;
    std::string text; // what was accepted, or the launcher's own cause for refusing it
    std::optional<LogPlace> logged; // with a log: where its release stands in the log
};

// Fetches `url` as `build`'s launcher fetches its list (its limits, agents, cache rules and, over
// https, its certificate authority). False with what the player would be told, and why, in `why`.
bool FetchAsBuilt(const BuildInfo& build, const std::string& url, std::vector<uint8_t>& bytes, std::string& why);

// How far a list is on its way out: whole (as players get it); refreshed but not yet logged; as
// it left the release keys (neither its freshness signature nor its log proof is there yet, and
// its old times do not count); or logged but not yet refreshed.
enum class ListStage { Whole, BeforeLog, Offline, Unrefreshed };

inline bool ProofFollows(ListStage stage) { return stage == ListStage::BeforeLog || stage == ListStage::Offline; }
inline bool FreshnessFollows(ListStage stage) { return stage == ListStage::Offline || stage == ListStage::Unrefreshed; }

// Whether the release log whose checkpoint `place` names is served where `build`'s launcher reads
// its tiles (its PATCH_LOG_URL on the server of `url`), so that a launcher that remembers an
// earlier tree can prove this one extends it: the proofs from the first tree and from the one just
// before, read with the launcher's own code, must lead to the checkpoint's root. False with why.
bool CheckLogTilesAsBuilt(const BuildInfo& build, const std::string& url, const LogPlace& place, std::string& why);

// Every file the list `bytes` (served at `url`) names, fetched from beside it as the launcher of
// `build` fetches (its transport, trust and agent, asking caches for the origin's bytes), read
// once: its size, and its SHA-256 as the list's trailer gives it (without a trailer, its MD5).
// False with the first file that differs, and how, in `why`; `checked` counts the files read.
bool CheckServedFilesAsBuilt(const BuildInfo& build, const std::string& url, const std::vector<uint8_t>& bytes,
                             size_t& checked, std::string& why);

// What `build`'s launcher, with nothing remembered yet, makes of the list `bytes` at `now`, every
// rule but those of what `stage` says is still to come.
GenerationVerdict JudgeAsBuilt(const BuildInfo& build, const std::vector<uint8_t>& bytes, int64_t now,
                               ListStage stage = ListStage::Whole);
