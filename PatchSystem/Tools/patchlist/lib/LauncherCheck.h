// A list judged exactly as a launcher built with given keys judges it: verify's answer, and the
// check make and refresh run before a list goes in place.
#pragma once

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/KeySet.h"
#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/signature/ListVerifier.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Exit codes of verify beyond 0 (valid), 1 (a file cannot be used) and 2 (usage): one per reason.
enum VerifyExit {
    SIGNATURE_INVALID = 3, // fewer release keys than the threshold signed the content
    TRAILER_INVALID = 4,   // no trailer, or a malformed one or signature block
    CHANNEL_MISMATCH = 5,
    LIST_EXPIRED = 6,
    FRESHNESS_INVALID = 7, // no refresh key (or release key, without refresh keys) signed the times
    RELEASE_EXPIRED = 8,   // the release keys vouch for this release only until a time already past
    KEYSET_MISSING = 9,    // with root keys: the list carries no key set
    KEYSET_UNSIGNED = 10,  // fewer root keys than the root threshold signed the key set
    KEYSET_EXPIRED = 11,   // the key set has expired
    KEYSET_MALFORMED = 12, // the key set does not hold together
    LOG_UNPROVEN = 13,     // with a log key: the release is not proven to be in the release log
};

// How the launchers that will read a list are built, as far as judging it goes: with root keys
// (`rootsChecked`: the key set must carry `rootThreshold` of their signatures and names the
// list's keys), with `keys` built in, or (`keySetUnchecked`, where the root keys are not at hand)
// under the keys the list's key set names, its root signatures unjudged.
struct LauncherTrust {
    bool rootsChecked = false;
    std::vector<fw::P256Point> roots;
    size_t rootThreshold = 1;
    bool keySetUnchecked = false;
    ListKeys keys;
};

// --root-pub and --root-threshold; false after a failure line.
bool LoadRootTrust(const std::vector<std::filesystem::path>& pubs, const std::string& threshold, LauncherTrust& trust);

// What a launcher built with a LauncherTrust makes of a list at a given time.
struct ListJudgement {
    int code = 0;        // 0: accepted; otherwise the VerifyExit of the first rule that refused it
    std::string message; // why, when refused
    std::optional<KeySet> keySet;       // the key set its keys came from, when it carries one
    std::optional<ListTrailer> trailer; // once its signatures were accepted
    size_t releaseKeysCounted = 0;      // distinct release keys whose signatures counted
    size_t threshold = 1;               // how many were needed
    std::optional<LogPlace> logged;     // with a log key: where the release stands in the log
};

// Judges the list `bytes` for `channel` at `now` by the launcher's own rules: the key set, then
// the signatures, then the release's and the list's expiry.
ListJudgement JudgeAsLauncher(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                              int64_t now);

// Whether the list about to be written would be accepted now by a launcher built with `trust`
// (without root keys: under the key set the list carries, when it carries one), for the channel it
// names. With `releaseSignaturesMayFollow` (make), release signatures below the
// threshold are not a failure but a note for the publisher (the other release keys sign later),
// and neither is a missing freshness signature (publish or refresh adds it with the refresh key)
// or a missing log proof (log add writes it once the release is made).
// False with the reason in `error`.
bool CheckBeforePublishing(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                           bool releaseSignaturesMayFollow, std::vector<std::string>& notes, std::string& error);
