// Reading BUILDINFO: one "NAME VALUE" per line, keys carried whole and named by their key id.
#include "BuildInfo.h"

#include "KeyFiles.h"
#include "Output.h"

#include "../../../PatchManifest/Base64.h"
#include "../../../PatchManifest/signature/KeyFormats.h"
#include "../../../PatchManifest/signature/Signers.h"
#include "../../../PatchManifest/transparency/Note.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace {

// 1 MiB, the size limit passed to ReadWholeFile before any line is split.
constexpr uintmax_t BUILDINFO_LIMIT = 1 << 20;

// Takes decimal digits and nothing else: "80" gives 80, while "", "+80", "-1", " 80" and "80x"
// fail, and so does a number too large for 64 bits. On failure `value` may already hold the digits
// read so far, so use it only after true.
bool Number(const std::string& text, uint64_t& value)
{
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use and still reports success, so `at ==
    // end` is what turns down "80x".
    return ec == std::errc() && at == end && !text.empty();
}

// "\"text\"" as text; anything else as it stands.
std::string Unquoted(const std::string& value)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make the length below wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

// Roots are tested before release keys because a build with root keys has no release keys of its
// own: LoadBuildInfo refuses a file that holds both.
std::string BuildInfo::Summary() const
{
    std::string text = "version " + version + ", product \"" + product + "\", server " + (https ? "https" : "http") +
                       "://" + host + ":" + std::to_string(port) + ", ";
    // Channel, floors and thresholds are left out for a build with neither release nor root keys.
    if (!Signed())
        return text + "unsigned list";
    // The part both kinds of signed build share. The log and the witnesses appear only when the
    // build has them.
    const std::string policy = "channel \"" + channel + "\", floor " + std::to_string(minListVersion) +
                               (keys.log ? ", release log " + keys.log->name : std::string()) +
                               (keys.witnesses.keys.empty()
                                    ? std::string()
                                    : ", " + std::to_string(keys.witnesses.keys.size()) + " witness(es), threshold " +
                                          std::to_string(keys.witnesses.threshold));
    if (!roots.empty())
        return text + std::to_string(Distinct(roots).size()) + " root key(s), root threshold " +
               std::to_string(rootThreshold) + ", key set floor " + std::to_string(minKeySetVersion) + ", " + policy;
    return text + std::to_string(Distinct(keys.release).size()) + " release key(s), threshold " +
           std::to_string(keys.threshold) + ", " + std::to_string(Distinct(keys.refresh).size()) +
           " refresh key(s), " + policy;
}

// Works in two passes. The first takes "key" and "ca" lines straight into `info` and gathers every
// other line in `settings`; the second reads the settings by name, so their order in the file does
// not matter. The key ids named in settings can be checked only then, once every "key" line has
// been read.
std::optional<BuildInfo> LoadBuildInfo(const std::filesystem::path& file, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, BUILDINFO_LIMIT, bytes, error))
        return std::nullopt;
    BuildInfo info;
    info.name = ShowPath(file);
    // When a name is repeated, the last line wins; "key" lines add up instead.
    std::map<std::string, std::string> settings;
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    size_t number = 0;
    // For errors tied to one line: `number` is captured by reference, so the message carries the
    // line being read, as in "FILE:12: ...".
    const auto bad = [&](const std::string& why) {
        error = info.name + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++number;
        // getline removes only the line feed; the carriage return of a CRLF file would otherwise
        // end up in the value and make "80" fail as a number.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first blank separates, so a value may hold blanks itself. A line without one is
        // a name with an empty value, which still counts as present for `need`.
        const size_t blank = line.find(' ');
        const std::string name = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (name == "key") {
            // key ROLE ID BASE64-DER
            std::istringstream parts(value);
            std::string role, id, der;
            parts >> role >> id >> der;
            const auto decoded = FromBase64(der);
            fw::P256Point point;
            std::string why;
            if (!decoded || !ParsePublicKeyDer(ByteView(decoded->data(), decoded->size()), point, why))
                return bad("the " + role + " key is not a P-256 public key" + (why.empty() ? "" : ": " + why));
            // The id is worked out again from the key itself, so a line whose id and key disagree
            // is refused. The check of the named ids near the end relies on the same computation.
            const auto own = KeyIdOf(point);
            if (!own || KeyIdText(*own) != id)
                return bad("the " + role + " key is not the key " + id + " names");
            if (role == "release")
                info.keys.release.push_back(point);
            else if (role == "refresh")
                info.keys.refresh.push_back(point);
            else if (role == "root")
                info.roots.push_back(point);
            else
                return bad("a key of an unknown role \"" + role + "\"");
        } else if (name == "ca") {
            // The value is base64 so that a PEM text of several lines fits on one line here; a
            // later "ca" line replaces an earlier one.
            const auto pem = FromBase64(value);
            if (!pem)
                return bad("the authority is not base64");
            info.authorityPem.assign(pem->begin(), pem->end());
        } else if (name == "release" && value.starts_with("keys ")) {
            // For "release keys A B" the split at the first blank leaves the name "release" and
            // the value "keys A B"; dropping the five characters of "keys " stores "A B".
            settings["release keys"] = value.substr(5); // "release keys ID ...": the one name of two words
        } else {
            settings[name] = value;
        }
    }
    // Null means the line is absent, which differs from a line with an empty value. The pointers
    // stay valid because `settings` no longer changes from here on.
    const auto need = [&](const char* name) -> const std::string* {
        const auto found = settings.find(name);
        return found == settings.end() ? nullptr : &found->second;
    };
    // Host, scheme and channel are dereferenced further down without another test, so this loop
    // has to come first.
    for (const char* required : {"PATCH_SERVER_HOST", "PATCH_SERVER_SCHEME", "PATCH_SERVER_PORT", "PATCH_CHANNEL"})
        if (!need(required)) {
            error = info.name + ": not a BUILDINFO (no " + required + " line)";
            return std::nullopt;
        }
    number = 0;
    // The fallback is for an absent line only. A line that is there but is not a number is an
    // error, so a mistyped setting never turns quietly into its default.
    const auto count = [&](const char* name, uint64_t fallback, uint64_t& out) {
        const std::string* text = need(name);
        if (!text) {
            out = fallback;
            return true;
        }
        if (Number(*text, out))
            return true;
        error = info.name + ": " + name + " " + *text + " is not a whole number";
        return false;
    };
    // Held in 64 bits until the ranges are checked: narrowed first, a port of 4294967376 would
    // become 80 and pass.
    uint64_t port = 0, threshold = 1, rootThreshold = 1, witnessThreshold = 1, maxBytes = 67108864;
    uint64_t listDeadline = 60, logDeadline = 30, floor = 1024;
    // The chain stops at the first setting that fails, and `error` names that one.
    if (!count("PATCH_SERVER_PORT", 80, port) || !count("PATCH_RELEASE_THRESHOLD", 1, threshold) ||
        !count("PATCH_ROOT_THRESHOLD", 1, rootThreshold) || !count("PATCH_WITNESS_THRESHOLD", 1, witnessThreshold) ||
        !count("PATCH_MANIFEST_MAX_BYTES", 67108864, maxBytes) ||
        !count("PATCH_LIST_DEADLINE_SECONDS", 60, listDeadline) || !count("PATCH_LOG_DEADLINE_SECONDS", 30, logDeadline) ||
        !count("PATCH_DOWNLOAD_FLOOR", 1024, floor) ||
        !count("PATCH_MIN_LIST_VERSION", 0, info.minListVersion) ||
        !count("PATCH_MIN_KEYSET_VERSION", 0, info.minKeySetVersion))
        return std::nullopt;
    if (port == 0 || port > 65535 || maxBytes < 8 || maxBytes > 0xfffffffeu) {
        error = info.name + ": PATCH_SERVER_PORT or PATCH_MANIFEST_MAX_BYTES is out of range";
        return std::nullopt;
    }
    // Both deadlines must be from 1 second to an hour; the download floor may be 0.
    if (listDeadline < 1 || listDeadline > 3600 || logDeadline < 1 || logDeadline > 3600 || floor > 1073741824) {
        error = info.name + ": PATCH_LIST_DEADLINE_SECONDS, PATCH_LOG_DEADLINE_SECONDS or PATCH_DOWNLOAD_FLOOR is out of range";
        return std::nullopt;
    }
    info.listDeadlineSeconds = static_cast<uint32_t>(listDeadline);
    info.logDeadlineSeconds = static_cast<uint32_t>(logDeadline);
    info.downloadFloor = static_cast<uint32_t>(floor);
    info.port = static_cast<uint32_t>(port);
    info.keys.threshold = threshold;
    info.rootThreshold = rootThreshold;
    info.manifestMaxBytes = static_cast<uint32_t>(maxBytes);
    info.version = need("version") ? *need("version") : "unknown";
    info.host = *need("PATCH_SERVER_HOST");
    info.https = *need("PATCH_SERVER_SCHEME") == "https";
    info.channel = Unquoted(*need("PATCH_CHANNEL"));
    info.product = need("LAUNCH_PRODUCT_NAME") ? Unquoted(*need("LAUNCH_PRODUCT_NAME")) : "Launch";
    // "/log/" passes, "log/" is refused; without the line, the default in BuildInfo stays.
    if (const std::string* logPath = need("PATCH_LOG_URL")) { // an earlier BUILDINFO: the default
        if (logPath->empty() || logPath->front() != '/') {
            error = info.name + ": PATCH_LOG_URL " + *logPath + " is not a path on the patch server";
            return std::nullopt;
        }
        info.logPath = *logPath;
    }
    // An absent line and "none" both leave `keys.log` empty, which Summary takes as no release
    // log.
    if (const std::string* log = need("PATCH_LOG_KEY"); log && *log != "none") {
        std::string why;
        info.keys.log = ParseVerifierKey(*log, why);
        if (!info.keys.log) {
            error = info.name + ": PATCH_LOG_KEY is " + why;
            return std::nullopt;
        }
    }
    // Keys are separated by blanks, and one that does not parse refuses the whole file.
    if (const std::string* witnesses = need("PATCH_WITNESS_KEYS"); witnesses && *witnesses != "none") {
        std::istringstream each(*witnesses);
        std::string text;
        while (each >> text) {
            std::string why;
            const auto witness = ParseVerifierKey(text, why, NOTE_COSIGNATURE);
            if (!witness) {
                error = info.name + ": the witness key " + text + " is " + why;
                return std::nullopt;
            }
            info.keys.witnesses.keys.push_back(*witness);
        }
        // Set only when witnesses are named; otherwise PATCH_WITNESS_THRESHOLD is checked to be a
        // number but has no effect.
        info.keys.witnesses.threshold = witnessThreshold;
    }
    // The summary lines name the keys by id; each must be here whole (an older BUILDINFO named
    // them by id alone, and judging by it would take a signed build for an unsigned one).
    using Named = std::pair<const char*, const std::vector<fw::P256Point>*>;
    // Each pair ties a summary line to the keys gathered from "key" lines of that role, so an id
    // named as a release key is not satisfied by a refresh key.
    for (const auto& [name, keys] : {Named{"release keys", &info.keys.release},
                                     Named{"PATCH_REFRESH_KEYS", &info.keys.refresh},
                                     Named{"PATCH_ROOT_KEYS", &info.roots}}) {
        const std::string* ids = need(name);
        if (!ids || *ids == "none")
            continue;
        std::istringstream each(*ids);
        std::string id;
        while (each >> id) {
            const bool whole = std::any_of(keys->begin(), keys->end(), [&](const fw::P256Point& key) {
                const auto own = KeyIdOf(key);
                return own && KeyIdText(*own) == id;
            });
            if (!whole) {
                error = info.name + ": " + name + " names " + id +
                        ", which no \"key\" line holds (a BUILDINFO of an earlier version names keys by id alone); "
                        "use the BUILDINFO the build writes now";
                return std::nullopt;
            }
        }
    }
    // Refresh keys are not part of this rule and may stand beside either kind.
    if (!info.roots.empty() && !info.keys.release.empty()) {
        error = info.name + ": both root keys and release keys; a launcher is built with one or the other";
        return std::nullopt;
    }
    return info;
}

// Appends to `builds` without clearing it; after a failure, the builds read before the bad file
// are still in it.
bool LoadBuildInfos(const std::vector<std::filesystem::path>& files, std::vector<BuildInfo>& builds,
                    std::string& error)
{
    for (const std::filesystem::path& file : files) {
        auto build = LoadBuildInfo(file, error);
        if (!build)
            return false;
        builds.push_back(std::move(*build));
    }
    return true;
}
