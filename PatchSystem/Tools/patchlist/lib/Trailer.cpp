// The trailer's options, times and signatures, as make and refresh issue them.
#include "Trailer.h"

#include "KeyFiles.h"
#include "Output.h"

#include "../../../PatchManifest/signature/KeyFormats.h"
#include "../../../PatchManifest/signature/KeySetVerifier.h"
#include "../../../PatchManifest/signature/Signers.h"
#include "../../../PatchManifest/signature/ManifestSignature.h"
#include "../../../Framework/File.h"
#include "../../../PatchManifest/digest/HexText.h"
#include "../../../PatchManifest/signature/Pem.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Used when --expires is empty. It fits three times into the default release validity below, so a
// new release gets its full 30 days, while a refresh on day 70 has only 20 left to give.
constexpr int64_t DEFAULT_EXPIRY_SECONDS = 30 * 86400;
constexpr int64_t DEFAULT_RELEASE_EXPIRY_SECONDS = 90 * 86400;

} // namespace

bool ParseDuration(const std::string& text, int64_t& seconds)
{
    // At least one digit and the unit letter: "d" alone is refused.
    if (text.size() < 2)
        return false;
    int64_t number = 0;
    const char* end = text.data() + text.size() - 1;
    const auto parsed = std::from_chars(text.data(), end, number);
    // The number must reach right up to the unit letter, so "1x0d" is refused, as are a leading
    // space, a plus sign and zero.
    if (parsed.ec != std::errc() || parsed.ptr != end || number <= 0)
        return false;
    int64_t unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    }
    // Caps the duration at 3650 days, 87600 hours and so on. Dividing the cap keeps the product
    // below from overflowing, and an unknown unit is caught first, so nothing is divided by zero.
    // `seconds` is untouched on failure.
    if (unit == 0 || number > 3650 * 86400 / unit)
        return false;
    seconds = number * unit;
    return true;
}

// The system clock, not a steady one, because the result is compared with times stored in lists by
// earlier runs.
int64_t NowUtc()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty text means 1. Unlike the other checks here, this one prints its own failure line, so a
// caller need not report it again.
bool ParseThreshold(const std::string& text, size_t& threshold, const char* option)
{
    threshold = 1;
    if (text.empty())
        return true;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, threshold);
    if (parsed.ec != std::errc() || parsed.ptr != end || threshold == 0) {
        Fail(std::string(option) + " " + text + ": not a whole number of at least 1");
        return false;
    }
    return true;
}

// With `keepRelease`, `trailer` must come in holding the existing release, channel and release
// expiry, as only its times of issue and expiry are renewed. On failure its release may already be
// overwritten, so the caller must not use it.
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
    // Judges the duration asked for. The cut to the release's own expiry comes later and is not
    // held to this minimum.
    if (validity < SHORTEST_FRESHNESS_SECONDS && !options.allowShort) {
        error = "--expires " + options.expires + ": a freshness shorter than a day runs out before the daily refresh "
                "renews it, and then every player is refused (30d is thirty days); give --allow-short if it is meant";
        return false;
    }
    int64_t releaseValidity = DEFAULT_RELEASE_EXPIRY_SECONDS;
    if (!options.releaseExpires.empty() && !ParseDuration(options.releaseExpires, releaseValidity)) {
        error = "--release-expires " + options.releaseExpires + ": not a duration such as 90d, 12h, 90m or 3600s";
        return false;
    }
    const int64_t now = NowUtc();
    // The publishing machine's clock went back, or the list there was issued by a clock ahead.
    if (previous && previous->issued > now && !options.acceptClock) {
        error = "the list already there was issued at " + UtcText(previous->issued, true) +
                ", later than this machine's clock (" + UtcText(now, true) +
                "); set the clock right, or, if it is right and that list was issued ahead, run again with "
                "--accept-clock";
        return false;
    }
    if (keepRelease) {
        // the content and its release version stay as they are
    } else if (options.version.empty()) {
        // Adding 1 to the highest value would wrap to 0 and make the new release the lowest.
        if (previous && previous->release == UINT64_MAX) {
            error = "the list's release version is already the highest there is";
            return false;
        }
        // The clock, so that a publish always rises; past the previous one if the clock is behind it.
        const uint64_t floor = previous ? previous->release + 1 : 0;
        // With the clock at 1000 and a previous release of 1005, the floor gives 1006; two runs
        // within one second also get different numbers. A clock before 1970 counts as 0, so the
        // cast cannot turn it into a huge number.
        trailer.release = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(now, 0)), floor);
    } else {
        const char* end = options.version.data() + options.version.size();
        const auto parsed = std::from_chars(options.version.data(), end, trailer.release);
        if (parsed.ec != std::errc() || parsed.ptr != end) {
            error = "--version " + options.version + ": not a whole number from 0 to 18446744073709551615";
            return false;
        }
        // An equal version is refused too. Without a previous list any number passes, 0 included.
        if (previous && trailer.release <= previous->release) {
            error = "--version " + options.version + ": not above the release version of the list already there (" +
                    std::to_string(previous->release) + ")";
            return false;
        }
    }
    if (!keepRelease) {
        trailer.channel = options.channel;
        // Only a new release starts this period; a refresh leaves it alone, so refreshing cannot
        // stretch a release past it.
        trailer.releaseExpires = now + releaseValidity;
    } else if (trailer.releaseExpires <= now) {
        error = "the release keys vouched for release " + std::to_string(trailer.release) + " until " +
                UtcText(trailer.releaseExpires, true) + "; it has expired and is not refreshed. Make a new release "
                "(patchlist make), or extend this one with the release keys (docs/manual/2-day-two.md)";
        return false;
    }
    trailer.issued = now;
    trailer.expires = now + validity;
    // The list never outlives its release: with 10 days left and 30 asked for, it gets 10 and
    // `shortened` tells the caller. Both branches above leave the release expiry later than now,
    // so the result is still after `issued`.
    if (trailer.expires > trailer.releaseExpires) {
        trailer.expires = trailer.releaseExpires;
        shortened = true;
    }
    return true;
}

bool SignListPart(const SigningKey& key, std::span<const uint8_t> bytes, const SignedRegions& regions,
                  SignatureRole role, ListSignature& signature, std::string& error)
{
    const auto id = KeyIdOf(key.point);
    // Checked before `signature` is touched; if the signing below fails, its role and key id are
    // already set.
    if (!id) {
        error = "the platform could not compute a key id";
        return false;
    }
    signature.role = role;
    signature.key = *id;
    // The role goes into the signed message as well as the record, so both must come from the same
    // argument.
    return SignBytes(key, SignedMessage(bytes, regions, role), signature.der, error);
}

TrailerOptions TrailerOptionsOf(const Arguments& a)
{
    // The values are matched to the members by position. Swapping two neighbours of the same type
    // would still compile, so a new option must go in at its member's place.
    return TrailerOptions{ShowPath(a.Get("--channel")), ShowPath(a.Get("--expires")), ShowPath(a.Get("--version")),
                          a.Has("--accept-clock"), ShowPath(a.Get("--release-expires")), a.Get("--keys"),
                          a.All("--root-pub"), ShowPath(a.Get("--root-threshold")), a.Get("--log"),
                          a.Get("--log-pub"), a.Has("--allow-expiring"), a.Has("--allow-short")};
}
