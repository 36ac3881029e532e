// patchlist's commands on signed lists and their trailers: refresh and verify, and what make
// shares with them.
#include "Commands.h"

#include "../../PatchManifest/signature/KeyFormats.h"
#include "../../PatchManifest/signature/KeySetVerifier.h"
#include "../../PatchManifest/signature/Signers.h"
#include "../../PatchManifest/signature/ManifestSignature.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Used when --expires is not given: 30 days, or 2592000 seconds. NewTrailer cuts the result when
// the release itself ends sooner.
constexpr int64_t DEFAULT_EXPIRY_SECONDS = 30 * 86400;
// Used when --release-expires is not given. It is longer than the list's own default, so one
// release can be refreshed several times before it runs out.
constexpr int64_t DEFAULT_RELEASE_EXPIRY_SECONDS = 90 * 86400;
// refresh warns when the release it refreshes has less than this left.
constexpr int64_t RELEASE_WARNING_SECONDS = 14 * 86400;

} // namespace

// Splits the text into a whole number and its last character, the unit: "90m" gives 90 * 60 = 5400
// seconds. On failure `seconds` is left alone, so callers can fill in a default first.
bool ParseDuration(const std::string& text, int64_t& seconds)
{
    // One digit and one unit letter are the least that can parse; this also keeps text.back() off
    // an empty string.
    if (text.size() < 2)
        return false;
    int64_t number = 0;
    const char* end = text.data() + text.size() - 1;
    // The digits must run right up to the unit. "1.5h" stops at the point and is refused, and so
    // is "12 h" at the space. A minus sign does parse, which is why zero and below are turned away
    // as well.
    const auto parsed = std::from_chars(text.data(), end, number);
    if (parsed.ec != std::errc() || parsed.ptr != end || number <= 0)
        return false;
    // Zero stands for an unknown unit letter, and it is tested before the division below can use
    // it.
    int64_t unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    }
    // The longest duration is 3650 days. Dividing the limit, not multiplying the number, keeps a
    // huge number from overflowing: for "d" the bound is 3650, for "h" it is 87600.
    if (unit == 0 || number > 3650 * 86400 / unit)
        return false;
    seconds = number * unit;
    return true;
}

int64_t NowUtc()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reports its own error through Fail, naming `option`, so a caller just returns. An empty text
// means the option was not given and leaves a threshold of 1.
bool ParseThreshold(const std::string& text, size_t& threshold, const char* option)
{
    threshold = 1;
    if (text.empty())
        return true;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, threshold);
    // A number too large for size_t fails through parsed.ec, trailing characters through
    // parsed.ptr. Zero is refused because it would ask for no signature at all.
    if (parsed.ec != std::errc() || parsed.ptr != end || threshold == 0) {
        Fail(std::string(option) + " " + text + ": not a whole number of at least 1");
        return false;
    }
    return true;
}

// Fills the trailer's release and times for a new release, or just its times when keepRelease is
// set. In that case `trailer` must come in holding the release being refreshed, since its release,
// channel and releaseExpires are read or kept, not set. `shortened` tells the caller that the
// list's expiry was cut. On failure `error` says why and the trailer is not to be used.
bool NewTrailer(const TrailerOptions& options, const std::optional<ListTrailer>& previous, bool keepRelease,
                ListTrailer& trailer, bool& shortened, std::string& error)
{
    shortened = false;
    if (const std::string why = CheckChannel(options.channel); !why.empty()) {
        error = why;
        return false;
    }
    int64_t validity = DEFAULT_EXPIRY_SECONDS;
    if (!options.expires.empty() && !ParseDuration(options.expires, validity)) {
        error = "--expires " + options.expires + ": not a duration such as 30d, 12h, 90m or 3600s";
        return false;
    }
    int64_t releaseValidity = DEFAULT_RELEASE_EXPIRY_SECONDS;
    if (!options.releaseExpires.empty() && !ParseDuration(options.releaseExpires, releaseValidity)) {
        error = "--release-expires " + options.releaseExpires + ": not a duration such as 90d, 12h, 90m or 3600s";
        return false;
    }
    // Read once, so that the clock check, the release number and the times all rest on the same
    // moment.
    const int64_t now = NowUtc();
    // The publishing machine's clock went back, or the list there was issued by a clock ahead.
    if (previous && previous->issued > now && !options.acceptClock) {
        error = "the list already there was issued at " + UtcText(previous->issued, true) +
                ", later than this machine's clock (" + UtcText(now, true) +
                "); set the clock right, or, if it is right and that list was issued ahead, run again with "
                "--accept-clock";
        return false;
    }
    // Three cases: a refresh keeps the release number, no --version takes it from the clock, and a
    // given --version is used as it is if it is above the previous one.
    if (keepRelease) {
        // the content and its release version stay as they are
    } else if (options.version.empty()) {
        // Adding 1 to the highest number would wrap round to 0, and the new release would rank
        // below the old one.
        if (previous && previous->release == UINT64_MAX) {
            error = "the list's release version is already the highest there is";
            return false;
        }
        // The clock, so that a publish always rises; past the previous one if the clock is behind it.
        const uint64_t floor = previous ? previous->release + 1 : 0;
        // With a clock at 1700000000 and a previous release of 1700000500, the floor wins and the
        // release is 1700000501. Without a previous list the floor is 0 and the clock decides; a
        // clock before 1970 counts as 0, so the cast to unsigned cannot turn it into a huge
        // number.
        trailer.release = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(now, 0)), floor);
    } else {
        const char* end = options.version.data() + options.version.size();
        const auto parsed = std::from_chars(options.version.data(), end, trailer.release);
        if (parsed.ec != std::errc() || parsed.ptr != end) {
            error = "--version " + options.version + ": not a whole number from 0 to 18446744073709551615";
            return false;
        }
        // Equal is refused too, so that two different contents do not share a release number.
        if (previous && trailer.release <= previous->release) {
            error = "--version " + options.version + ": not above the release version of the list already there (" +
                    std::to_string(previous->release) + ")";
            return false;
        }
    }
    // The channel and the release's end are set for a new release alone; on a refresh they stay as
    // the previous trailer has them.
    if (!keepRelease) {
        trailer.channel = options.channel;
        trailer.releaseExpires = now + releaseValidity;
    } else if (trailer.releaseExpires <= now) {
        error = "the release keys vouched for release " + std::to_string(trailer.release) + " until " +
                UtcText(trailer.releaseExpires, true) + "; it has expired and is not refreshed. Make a new release "
                "(patchlist make), or extend this one with the release keys (see the README)";
        return false;
    }
    trailer.issued = now;
    trailer.expires = now + validity;
    // The list must not outlast its release. With 30 days asked for and 10 days of the release
    // left, the expiry becomes the release's end and `shortened` is set. The same happens in a new
    // release when --expires is longer than the release's validity.
    if (trailer.expires > trailer.releaseExpires) {
        trailer.expires = trailer.releaseExpires;
        shortened = true;
    }
    return true;
}

// Renews the times of a list whose content the release keys signed. The old bytes are checked
// first, then a new list is put together in memory from the unchanged content, new times, the old
// release signatures and one new freshness signature. The file is replaced at the very end, so a
// failure on the way leaves it as it was.
int RefreshCommand(const fs::path& list, const fs::path& key, const TrailerOptions& options, const ReleaseCheck& release)
{
    if (release.pubs.empty())
        return Fail("refresh: --pub RELEASE.pub is needed (each release key's public key, and --threshold when "
                    "more than one must have signed): only content that the release keys signed is refreshed");
    // The keys are loaded before the update of the list begins, so a bad key file or threshold
    // ends the command without touching the list.
    std::vector<fw::P256Point> releasePoints;
    size_t threshold = 1;
    if (!LoadPublicKeys(release.pubs, releasePoints) || !ParseThreshold(release.threshold, threshold))
        return 1;
    std::string error;
    const auto pair = LoadPrivateKey(key, error);
    if (!pair)
        return Fail(error);
    // This key's id is what finds its own earlier freshness signature among those in the list.
    const auto id = KeyIdOf(pair->point);
    ListUpdate update;
    // Begin has reported its own failure, so nothing more is printed here. Reading and replacing
    // both go through `update`.
    if (!update.Begin(list, "refresh", true))
        return 1;
    std::vector<uint8_t> bytes;
    if (!update.Read(bytes, false, error))
        return Fail(error);
    const TrailedList parsed = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!parsed.manifest.error.empty())
        return Fail(ShowPath(list) + ": malformed manifest: " + parsed.manifest.error);
    std::optional<SignedRegions> regions;
    if (!parsed.trailer.present || !parsed.trailer.error.empty() || !(regions = LocateSignatures(bytes, error)))
        return Fail(ShowPath(list) + ": not a signed list (" +
                    (parsed.trailer.present ? "malformed trailer: " + parsed.trailer.error : std::string("no trailer")) +
                    "); make it with patchlist make --key");
    // Only content that a release key signed is refreshed, and only as this key last saw it.
    std::vector<ListSignature> kept;
    // Freshness signatures are not kept, whoever made them, because the times are about to change.
    // What matters is whether this key made one, since that one must still hold for the list as it
    // was read.
    bool refreshedBefore = false;
    for (const ListSignature& signature : regions->signatures) {
        if (signature.role == SignatureRole::Release)
            kept.push_back(signature);
        else if (id && signature.key == *id)
            refreshedBefore = true;
    }
    if (kept.empty())
        return Fail(ShowPath(list) + ": no release key signed this list; sign it with patchlist sign --key first");
    // Distinct keeps a key that was given twice from counting twice: with a threshold of 2 and the
    // same .pub passed two times, there is one signer and the refresh is refused.
    const size_t signers = SignersAmong(bytes, Distinct(releasePoints), SignatureRole::Release).size();
    if (signers < threshold)
        return Fail(ShowPath(list) + ": its content is signed by " + std::to_string(signers) + " of the given release "
                    "keys; " + std::to_string(threshold) + " are needed. It is not refreshed (was it changed after "
                    "signing, or signed by other keys?)");
    // A freshness signature under this key's id that no longer verifies means the list has changed
    // since. The check uses the bytes as they were read, so it must come before they are cut and
    // rebuilt below.
    if (refreshedBefore && SignersAmong(bytes, std::span<const fw::P256Point>(&pair->point, 1), SignatureRole::Freshness).empty())
        return Fail(ShowPath(list) + ": changed since " + ShowPath(key) + " last refreshed it; it is not signed again");
    // The key set stays, or a newer one takes its place; either must name this refresh key.
    std::vector<uint8_t> keySet = parsed.trailer.keySet;
    // Empty bytes stand for a list without a key set. Such a list takes the given set without a
    // comparison; otherwise ReplacesKeySet must accept the newer one over the one carried.
    if (!options.keys.empty()) {
        std::vector<uint8_t> newer;
        KeySetParse given;
        if (!LoadKeySet(options.keys, newer, given))
            return 1;
        if (!keySet.empty() && !ReplacesKeySet(newer, keySet, error))
            return Fail(ShowPath(options.keys) + ": " + error + "; nothing was changed");
        keySet = std::move(newer);
    }
    // Filled from the root keys when they are given; it decides below how the finished list is
    // checked.
    LauncherTrust trust;
    if (!options.rootPubs.empty() && !LoadRootTrust(options.rootPubs, options.rootThreshold, trust))
        return 1;
    const std::optional<KeySet> named =
        keySet.empty() ? std::nullopt : std::optional<KeySet>(ParseKeySet(keySet).keySet);
    // A freshness signature by a key that the set does not name would be no use to whoever goes by
    // that set, so the command stops before signing.
    if (named && !KeySetNames(*named, pair->point, SignatureRole::Freshness))
        return Fail(ShowPath(key) + ": not a refresh key of " + KeySetSummary(*named) + "; nothing was changed");
    // There is a key set but no root keys here to check it against. The mark tells
    // CheckBeforePublishing so, and makes it run even without roots.
    if (named && !trust.rootsChecked)
        trust.keySetUnchecked = true;
    const ListTrailer& previous = parsed.trailer.trailer;
    // Starts as a copy, because NewTrailer with keepRelease set leaves the release, its end and
    // the channel as they are.
    ListTrailer trailer = previous;
    bool shortened = false;
    if (!NewTrailer(options, previous, true, trailer, shortened, error))
        return Fail(ShowPath(list) + ": " + error);
    std::vector<std::string> notes;
    // Comes before the trailer is turned into bytes, so that the times written and signed are the
    // ones held within the key set.
    if (named)
        notes = HoldWithinKeySet(trailer, *named);

    // The entries and the content part, byte for byte; new times; the release signatures as they were.
    bytes.resize(regions->contentEnd);
    // Only the last 16 bytes of the new trailer are taken, the times. What comes before them was
    // signed by the release keys and stays as read. If the content ends at 5000, the times take up
    // bytes 5000 to 5015 and the signature block starts at 5016.
    const std::vector<uint8_t> parts = TrailerBytes(trailer);
    bytes.insert(bytes.end(), parts.end() - 16, parts.end());
    ListSignature fresh;
    // The regions were located in the old bytes and still fit, since neither the content nor the
    // times have changed length. The times must already be in place, as they are what is being
    // vouched for.
    if (!SignListPart(*pair, bytes, *regions, SignatureRole::Freshness, fresh, error))
        return Fail(error);
    kept.push_back(fresh);
    const std::vector<uint8_t> block = SignatureBlockBytes(kept, keySet);
    bytes.insert(bytes.end(), block.begin(), block.end());
    // Judges the finished bytes while the old list is still in place, so a list that fails here is
    // not published.
    if ((trust.rootsChecked || trust.keySetUnchecked) &&
        !CheckBeforePublishing(bytes, trust, trailer.channel, false, notes, error))
        return Fail(ShowPath(list) + ": " + error);
    if (!update.Replace(bytes, error))
        return Fail(error);
    PrintListDigest(list, bytes);
    std::fprintf(stderr, "patchlist: %s refreshed: release %llu, issued %s, expires %s\n", ShowPath(list).c_str(),
                 static_cast<unsigned long long>(trailer.release), UtcText(trailer.issued, true).c_str(),
                 UtcText(trailer.expires, true).c_str());
    if (shortened)
        std::fprintf(stderr, "patchlist: the expiry is cut to the release's own (%s): no freshness runs past it\n",
                     UtcText(trailer.releaseExpires, true).c_str());
    // 14 days is 1209600 seconds: with 13 days left the warning appears, with exactly 14 it does
    // not. The refresh has succeeded all the same and the command returns 0.
    if (trailer.releaseExpires - trailer.issued < RELEASE_WARNING_SECONDS)
        std::fprintf(stderr, "patchlist: warning: release %llu expires at %s; extend it with the release keys or "
                             "make a new release before then, or players are turned away\n",
                     static_cast<unsigned long long>(trailer.release), UtcText(trailer.releaseExpires, true).c_str());
    PrintNotes(notes);
    return 0;
}

namespace {

// Checks FILE against FILE.sig with one public key and no manifest parsing, so it works for files
// of other kinds. A file that cannot be read ends in Fail's code; a signature that does not hold
// ends in SIGNATURE_INVALID, so a script can tell the two apart.
int VerifyDetached(const fs::path& file, const VerifyOptions& options)
{
    if (options.pubs.size() != 1)
        return Fail("verify --signature-only takes exactly one --pub");
    std::string error;
    const auto point = LoadPublicKey(options.pubs[0], error);
    if (!point)
        return Fail(error);
    std::vector<uint8_t> bytes, signature;
    const fs::path signaturePath = SignaturePath(file);
    if (!ReadWholeFile(file, LIST_FILE_LIMIT, bytes, error) ||
        !ReadWholeFile(signaturePath, SIGNATURE_MAX_BYTES, signature, error))
        return Fail(error);
    fw::P256Signature parsed;
    // Parsed here just to tell a damaged signature file from a well-formed signature that does not
    // match; the check below takes the DER bytes.
    if (!ParseSignatureDer(signature, parsed)) {
        Fail(ShowPath(signaturePath) + ": not a DER-encoded ECDSA P-256 signature");
        return SIGNATURE_INVALID;
    }
    // The span is a view of the single point, which lives in `point` until the function returns.
    if (!IsSignedByAny(bytes, signature, std::span<const fw::P256Point>(&*point, 1))) {
        Fail(ShowPath(signaturePath) + ": not a valid signature of " + ShowPath(file) + " by " + ShowPath(options.pubs[0]));
        return SIGNATURE_INVALID;
    }
    std::printf("%s: signature valid\n", ShowPath(file).c_str());
    return 0;
}

} // namespace

// Loads the trusted keys, lets JudgeAsLauncher decide, and prints what it found. The exit code is
// the judgement's own, so a script can tell the reasons for a refusal apart.
int VerifyCommand(const fs::path& list, const VerifyOptions& options)
{
    if (options.signatureOnly)
        return VerifyDetached(list, options);
    std::string error;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(list, LIST_FILE_LIMIT, bytes, error))
        return Fail(error);
    // Prints under the list's name but returns the judgement's code in place of the one Fail
    // gives.
    const auto exit = [&](int code, const std::string& message) {
        Fail(ShowPath(list) + ": " + message);
        return code;
    };
    LauncherTrust trust;
    // Root keys take the place of the directly given ones: when there are any, --pub, the refresh
    // keys and the plain threshold are not read. The loaders report their own errors, and the
    // first that fails stops the rest.
    if (!options.rootPubs.empty() ? !LoadRootTrust(options.rootPubs, options.rootThreshold, trust)
                                  : (!LoadPublicKeys(options.pubs, trust.keys.release) ||
                                     !LoadPublicKeys(options.refreshPubs, trust.keys.refresh) ||
                                     !ParseThreshold(options.threshold, trust.keys.threshold)))
        return 1;
    // The same moment serves the judgement and the note below, so the two cannot disagree about
    // the clock.
    const int64_t now = NowUtc();
    const ListJudgement judged = JudgeAsLauncher(bytes, trust, options.channel, now);
    if (judged.code != 0)
        return exit(judged.code, judged.message);
    // Read only after the code is known to be 0.
    const ListTrailer& trailer = *judged.trailer;
    const std::optional<KeySet>& keySet = judged.keySet;
    std::printf("%s: signed by %zu release key(s) of %zu needed, current; channel \"%s\", release %llu "
                "(until %s), issued %s, expires %s\n",
                ShowPath(list).c_str(), judged.releaseKeysCounted, judged.threshold,
                trailer.channel.c_str(), static_cast<unsigned long long>(trailer.release),
                UtcText(trailer.releaseExpires, true).c_str(), UtcText(trailer.issued, true).c_str(),
                UtcText(trailer.expires, true).c_str());
    // A list issued ahead of this clock has still passed the judgement; this is a note, and the
    // result stays 0.
    if (trailer.issued > now)
        std::printf("%s: issued %s, ahead of this machine's clock (%s)\n", ShowPath(list).c_str(),
                    UtcText(trailer.issued, true).c_str(), UtcText(now, true).c_str());
    if (keySet)
        std::printf("%s: keys from %s, signed by the root keys\n", ShowPath(list).c_str(), KeySetSummary(*keySet).c_str());
    return 0;
}
