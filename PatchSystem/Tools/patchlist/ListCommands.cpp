// patchlist's commands on signed lists and their trailers: refresh and verify, and what make
// shares with them.
#include "Commands.h"

#include "../../PatchManifest/signature/KeyFormats.h"
#include "../../PatchManifest/signature/ManifestSignature.h"

#include <chrono>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr int64_t DEFAULT_EXPIRY_SECONDS = 30 * 86400;

// "30d", "12h", "90m", "3600s": a positive number with its unit, at most ten years.
bool ParseDuration(const std::string& text, int64_t& seconds)
{
    if (text.size() < 2)
        return false;
    int64_t number = 0;
    const char* end = text.data() + text.size() - 1;
    const auto parsed = std::from_chars(text.data(), end, number);
    if (parsed.ec != std::errc() || parsed.ptr != end || number <= 0)
        return false;
    int64_t unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    }
    if (unit == 0 || number > 3650 * 86400 / unit)
        return false;
    seconds = number * unit;
    return true;
}

} // namespace

std::string UtcText(int64_t seconds, bool iso)
{
    using namespace std::chrono;
    const sys_seconds instant{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(instant);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> clock(instant - day);
    char text[48];
    std::snprintf(text, sizeof text, iso ? "%04d-%02u-%02uT%02lld:%02lld:%02lldZ" : "%04d-%02u-%02u %02lld:%02lld:%02lld",
                  static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

int64_t NowUtc()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool NewTrailer(const TrailerOptions& options, const std::optional<ListTrailer>& previous, ListTrailer& trailer,
                std::string& error)
{
    if (const std::string why = CheckChannel(options.channel); !why.empty()) {
        error = why;
        return false;
    }
    int64_t validity = DEFAULT_EXPIRY_SECONDS;
    if (!options.expires.empty() && !ParseDuration(options.expires, validity)) {
        error = "--expires " + options.expires + ": not a duration such as 30d, 12h, 90m or 3600s";
        return false;
    }
    const int64_t now = NowUtc();
    if (options.version.empty()) {
        if (previous && previous->version == UINT64_MAX) {
            error = "the list's version is already the highest there is";
            return false;
        }
        // The clock, so that a publish always rises; past the previous one if the clock is behind it.
        const uint64_t floor = previous ? previous->version + 1 : 0;
        trailer.version = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(now, 0)), floor);
    } else {
        const char* end = options.version.data() + options.version.size();
        const auto parsed = std::from_chars(options.version.data(), end, trailer.version);
        if (parsed.ec != std::errc() || parsed.ptr != end) {
            error = "--version " + options.version + ": not a whole number from 0 to 18446744073709551615";
            return false;
        }
        if (previous && trailer.version <= previous->version) {
            error = "--version " + options.version + ": not above the version of the list already there (" +
                    std::to_string(previous->version) + ")";
            return false;
        }
    }
    trailer.channel = options.channel;
    trailer.issued = now;
    trailer.expires = now + validity;
    return true;
}

std::optional<ListTrailer> VerifiedTrailer(const fs::path& list, const fw::P256Point& point)
{
    std::string ignored;
    std::vector<uint8_t> bytes, signature;
    if (!ReadWholeFile(list, LIST_FILE_LIMIT, bytes, ignored) ||
        !ReadWholeFile(SignaturePath(list), SIGNATURE_MAX_BYTES, signature, ignored) ||
        !IsSignedByAny(bytes, signature, std::span<const fw::P256Point>(&point, 1)))
        return std::nullopt;
    const TrailedList parsed = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!parsed.manifest.error.empty() || !parsed.trailer.present || !parsed.trailer.error.empty())
        return std::nullopt;
    return parsed.trailer.trailer;
}

bool WriteSignedList(const fs::path& output, const std::vector<uint8_t>& bytes, const fw::P256KeyPair& key,
                     std::string& error)
{
    std::vector<uint8_t> signature;
    return SignBytes(key, bytes, signature, error) && WriteAtomically(output, bytes, error) &&
           WriteAtomically(SignaturePath(output), signature, error);
}

int RefreshCommand(const fs::path& list, const fs::path& key, const TrailerOptions& options)
{
    std::string error;
    const auto pair = LoadPrivateKey(key, error);
    if (!pair)
        return Fail(error);
    std::vector<uint8_t> bytes;
    TrailedList parsed;
    if (!LoadList(list, bytes, parsed))
        return 1;
    // Only a list that this key signed is signed again: a list changed on the server stays refused.
    const std::optional<ListTrailer> previous = VerifiedTrailer(list, pair->point);
    if (!previous)
        return Fail(ShowPath(list) + ": not a list with a trailer that " + ShowPath(key) +
                    " signed; make it with patchlist make --key");
    TrailerOptions kept = options;
    kept.channel = previous->channel;
    ListTrailer trailer = *previous;
    if (!NewTrailer(kept, previous, trailer, error))
        return Fail(error);
    trailer.sha256 = previous->sha256;
    bytes.resize(parsed.manifest.end);
    const std::vector<uint8_t> tail = TrailerBytes(trailer);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    if (!WriteSignedList(list, bytes, *pair, error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: %s refreshed: version %llu, expires %s\n", ShowPath(list).c_str(),
                 static_cast<unsigned long long>(trailer.version), UtcText(trailer.expires, true).c_str());
    return 0;
}

int VerifyCommand(const fs::path& list, const fs::path& pub, const std::string& channel, bool signatureOnly)
{
    std::string error;
    const auto point = LoadPublicKey(pub, error);
    if (!point)
        return Fail(error);
    std::vector<uint8_t> bytes, signature;
    const fs::path signaturePath = SignaturePath(list);
    if (!ReadWholeFile(list, LIST_FILE_LIMIT, bytes, error) ||
        !ReadWholeFile(signaturePath, SIGNATURE_MAX_BYTES, signature, error))
        return Fail(error);
    const auto exit = [](int code, const std::string& message) {
        Fail(message);
        return code;
    };
    fw::P256Signature parsed;
    if (!ParseSignatureDer(signature, parsed))
        return exit(SIGNATURE_INVALID, ShowPath(signaturePath) + ": not a DER-encoded ECDSA P-256 signature");
    if (!IsSignedByAny(bytes, signature, std::span<const fw::P256Point>(&*point, 1)))
        return exit(SIGNATURE_INVALID,
                    ShowPath(signaturePath) + ": not a valid signature of " + ShowPath(list) + " by " + ShowPath(pub));
    if (signatureOnly) {
        std::printf("%s: signature valid\n", ShowPath(list).c_str());
        return 0;
    }
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!read.manifest.error.empty())
        return exit(TRAILER_INVALID, ShowPath(list) + ": malformed manifest: " + read.manifest.error);
    if (!read.trailer.present)
        return exit(TRAILER_INVALID, ShowPath(list) + ": no trailer after the entries (not made with --key)");
    if (!read.trailer.error.empty())
        return exit(TRAILER_INVALID, ShowPath(list) + ": malformed trailer: " + read.trailer.error);
    const ListTrailer& trailer = read.trailer.trailer;
    if (trailer.channel != channel)
        return exit(CHANNEL_MISMATCH, ShowPath(list) + ": for the channel \"" + trailer.channel + "\", not \"" + channel + "\"");
    if (trailer.expires < NowUtc())
        return exit(LIST_EXPIRED, ShowPath(list) + ": expired at " + UtcText(trailer.expires, true));
    std::printf("%s: signature valid; channel \"%s\", version %llu, expires %s\n", ShowPath(list).c_str(),
                trailer.channel.c_str(), static_cast<unsigned long long>(trailer.version),
                UtcText(trailer.expires, true).c_str());
    return 0;
}
