// A signed list's trailer as make and refresh issue it: the options, the times, and the
// signature of each role's part.
#pragma once

#include "CommandLine.h"

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/TimeText.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct SigningKey;

// The trailer options of make and refresh, as given; empty when not given.
struct TrailerOptions {
    std::string channel;
    std::string expires; // a number with s, m, h or d; default 30 days
    std::string version; // the release version; default: the current UTC time in seconds
    bool acceptClock = false; // issue even when the list already there was issued later
    std::string releaseExpires; // how long the release keys vouch for a new release; default 90 days
    std::filesystem::path keys; // a key set file to carry (make: the list's; refresh: a newer one)
    std::vector<std::filesystem::path> rootPubs; // with a key set: the root keys launchers are built with
    std::string rootThreshold;                   // default 1
    std::filesystem::path log;    // refresh: the release log whose latest proof the list takes
    std::filesystem::path logPub; // the log's verifier key, as launchers are built with it
    bool allowExpiring = false;   // publish although the release or key set expires within 3 days
    bool allowShort = false;      // a freshness (--expires) shorter than a day, meant as such
};

// The trailer options given to a command (publish's --log is its own, not the refresh's).
TrailerOptions TrailerOptionsOf(const Arguments& a);

// The shortest freshness taken without --allow-short: a day, the refresh's own interval.
inline constexpr int64_t SHORTEST_FRESHNESS_SECONDS = 86400;

// "30d", "12h", "90m", "3600s": a positive number with its unit, at most ten years.
bool ParseDuration(const std::string& text, int64_t& seconds);

// The value of a threshold option: a whole number of at least 1 (empty: 1); false after a line
// that names `option`.
bool ParseThreshold(const std::string& text, size_t& threshold, const char* option = "--threshold");

// The current time, seconds since 1970-01-01 UTC.
int64_t NowUtc();

// The trailer fields of a new issue: `previous` (the list already there, when ours) sets the
// release version's floor and the earliest issued time. `keepRelease`: the release version and
// its expiry stay as `trailer` has them, and a release that has expired is refused. The
// freshness never runs past the release's expiry: `shortened` says when it was cut to it. False
// with the reason in `error` for options that cannot be used.
bool NewTrailer(const TrailerOptions& options, const std::optional<ListTrailer>& previous, bool keepRelease,
                ListTrailer& trailer, bool& shortened, std::string& error);

// Signs the role's part of the list `bytes` with `key`.
bool SignListPart(const SigningKey& key, std::span<const uint8_t> bytes, const SignedRegions& regions,
                  SignatureRole role, ListSignature& signature, std::string& error);
