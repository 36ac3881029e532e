// A list judged exactly as a launcher built with given keys judges it, for verify, and for make
// and refresh before they put a list in place.
#include "LauncherCheck.h"

#include "KeyFiles.h"
#include "KeySetFile.h"
#include "Trailer.h"

#include "../../../PatchManifest/signature/KeySetVerifier.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

bool LoadRootTrust(const std::vector<fs::path>& pubs, const std::string& threshold, LauncherTrust& trust)
{
    trust.rootsChecked = true;
    return LoadPublicKeys(pubs, trust.roots) && ParseThreshold(threshold, trust.rootThreshold, "--root-threshold");
}

ListJudgement JudgeAsLauncher(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                              int64_t now)
{
    ListJudgement judged;
    const auto refuse = [&](int code, const std::string& message) {
        judged.code = code;
        judged.message = message;
        return judged;
    };
    ListKeys keys = trust.keys;
    if (trust.rootsChecked) {
        // The key set first, under the root keys; then the list under the keys it names.
        const KeySetVerdict verdict = VerifyKeySet(bytes, trust.roots, trust.rootThreshold);
        switch (verdict.refusal) {
        case KeySetRefusal::None: break;
        case KeySetRefusal::Missing: return refuse(KEYSET_MISSING, verdict.detail);
        case KeySetRefusal::Malformed: return refuse(KEYSET_MALFORMED, verdict.detail);
        case KeySetRefusal::BelowThreshold: return refuse(KEYSET_UNSIGNED, "not valid: " + verdict.detail);
        }
        judged.keySet = verdict.keySet->Set();
        keys = verdict.keySet->Keys(trust.keys);
    } else if (trust.keySetUnchecked) {
        // Where the root keys are not at hand: the key set's own keys, its root signatures unjudged.
        const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!read.trailer.present || !read.trailer.error.empty() || read.trailer.keySet.empty())
            return refuse(KEYSET_MISSING, "the list carries no key set");
        const KeySetParse parsed = ParseKeySet(read.trailer.keySet);
        if (!parsed.error.empty())
            return refuse(KEYSET_MALFORMED, "malformed key set: " + parsed.error);
        judged.keySet = parsed.keySet;
        keys = {parsed.keySet.release, parsed.keySet.threshold, parsed.keySet.refresh,
                parsed.keySet.log ? parsed.keySet.log : trust.keys.log,
                parsed.keySet.witnesses.empty() ? trust.keys.witnesses
                                                : WitnessQuorum{parsed.keySet.witnesses, parsed.keySet.witnessThreshold},
                trust.keys.freshnessFollows, trust.keys.logProofFollows};
    }
    if (judged.keySet && judged.keySet->expires < now)
        return refuse(KEYSET_EXPIRED, KeySetSummary(*judged.keySet) + " has expired");
    judged.threshold = std::max<size_t>(keys.threshold, 1);
    const ListVerdict verdict = VerifyList(bytes, keys, channel);
    judged.releaseKeysCounted = verdict.releaseKeysCounted;
    switch (verdict.refusal) {
    case ListRefusal::None:
        break;
    case ListRefusal::NoSignatures: {
        // Say what is there instead, for the publisher.
        const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!read.manifest.error.empty())
            return refuse(TRAILER_INVALID, "malformed manifest: " + read.manifest.error);
        if (!read.trailer.present)
            return refuse(TRAILER_INVALID, "no trailer after the entries (not made with --key)");
        return refuse(TRAILER_INVALID,
                      "malformed trailer: " + (read.trailer.error.empty() ? verdict.detail : read.trailer.error));
    }
    case ListRefusal::BelowThreshold: return refuse(SIGNATURE_INVALID, "not valid: " + verdict.detail);
    case ListRefusal::NoFreshness: return refuse(FRESHNESS_INVALID, "not current: " + verdict.detail);
    case ListRefusal::MalformedManifest:
    case ListRefusal::MalformedTrailer: return refuse(TRAILER_INVALID, verdict.detail);
    case ListRefusal::OtherChannel: return refuse(CHANNEL_MISMATCH, verdict.detail);
    case ListRefusal::NotLogged: return refuse(LOG_UNPROVEN, verdict.detail);
    }
    const ListTrailer& trailer = verdict.list->Trailer();
    judged.trailer = trailer;
    judged.logged = verdict.list->Logged();
    if (trailer.releaseExpires < now)
        return refuse(RELEASE_EXPIRED, "release " + std::to_string(trailer.release) + " expired at " +
                                           UtcText(trailer.releaseExpires, true) + " (the release keys' own expiry)");
    if (trailer.expires < now && !keys.freshnessFollows)
        return refuse(LIST_EXPIRED, "expired at " + UtcText(trailer.expires, true));
    return judged;
}

bool CheckBeforePublishing(std::span<const uint8_t> bytes, const LauncherTrust& trust, const std::string& channel,
                           bool releaseSignaturesMayFollow, std::vector<std::string>& notes, std::string& error)
{
    // Without the root keys, a list that carries a key set is judged under that key set's own keys;
    // one that carries none leaves nothing here that a launcher would judge otherwise than before.
    LauncherTrust judgedBy = trust;
    if (!trust.rootsChecked) {
        if (CarriedKeySet(bytes).empty())
            return true;
        judgedBy.keySetUnchecked = true;
    }
    const ListJudgement judged = JudgeAsLauncher(bytes, judgedBy, channel, NowUtc());
    if (judged.code == 0)
        return true;
    const std::string whose =
        trust.rootsChecked ? "a launcher built with these root keys" : "a launcher under the list's key set";
    if (judged.code == SIGNATURE_INVALID && releaseSignaturesMayFollow) {
        // make signs with the release keys it holds; the others sign on their own machines.
        notes.push_back(std::to_string(judged.releaseKeysCounted) + " of the " + std::to_string(judged.threshold) +
                        " release signatures that " + whose +
                        " requires are here; players refuse the list until the others are added (patchlist sign)");
        return true;
    }
    if (judged.code == FRESHNESS_INVALID && releaseSignaturesMayFollow) {
        // Made offline with the release keys: the refresh key gives it its freshness when it goes live.
        notes.push_back("its times are not yet signed by a key that " + whose +
                        " takes for freshness: players refuse the list until patchlist publish (or refresh) signs "
                        "them with the refresh key");
        return true;
    }
    if (judged.code == LOG_UNPROVEN && releaseSignaturesMayFollow) {
        // A new release is logged after it is made: the proof comes with patchlist log add.
        notes.push_back("the release is not in the release log yet: players that require its proof refuse the list "
                        "until patchlist log add writes it in");
        return true;
    }
    error = whose + " would refuse it: " + judged.message + "; nothing was changed";
    return false;
}
