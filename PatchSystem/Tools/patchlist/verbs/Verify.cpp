// patchlist verify: a list judged as a launcher built with the given keys judges it, or one
// detached signature.
#include "../Verbs.h"

#include "../lib/BuildInfo.h"
#include "../lib/Expiries.h"
#include "../lib/Fetch.h"
#include "../lib/GenerationCheck.h"
#include "../lib/KeyFiles.h"
#include "../lib/KeySetFile.h"
#include "../lib/LauncherCheck.h"
#include "../lib/LogKey.h"
#include "../lib/Output.h"
#include "../lib/Trailer.h"

#include "../../../PatchManifest/signature/KeyFormats.h"
#include "../../../PatchManifest/signature/KeySetVerifier.h"
#include "../../../PatchManifest/signature/Signers.h"
#include "../../../PatchManifest/signature/ManifestSignature.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Keeps two kinds of failure apart: what can't be loaded or read returns Fail's code, while a
// signature that was read but doesn't hold returns SIGNATURE_INVALID.
int VerifyDetached(const fs::path& file, const VerifyOptions& options)
{
    // --pub may be repeated and VerifyMain checks just that one is there, so the exact count is
    // enforced here.
    if (options.pubs.size() != 1)
        return Fail("verify --signature-only takes exactly one --pub");
    std::string error;
    const auto point = LoadPublicKey(options.pubs[0], error);
    if (!point)
        return Fail(error);
    std::vector<uint8_t> bytes, signature;
    const fs::path signaturePath = SignaturePath(file);
    // The file is read under the same limit SignDetached uses, so size alone doesn't stop a file
    // that could be signed from being checked. The signature has its own limit,
    // SIGNATURE_MAX_BYTES.
    if (!ReadWholeFile(file, LIST_FILE_LIMIT, bytes, error) ||
        !ReadWholeFile(signaturePath, SIGNATURE_MAX_BYTES, signature, error))
        return Fail(error);
    fw::P256Signature parsed;
    // parsed isn't used afterwards. The parse is there to tell a file that is no signature at all
    // from a well-formed one that doesn't match, since the check below takes the raw bytes.
    if (!ParseSignatureDer(signature, parsed)) {
        Fail(ShowPath(signaturePath) + ": not a DER-encoded ECDSA P-256 signature");
        return SIGNATURE_INVALID;
    }
    // The span views the single point inside the optional, without a copy, so point has to outlive
    // the call.
    if (!IsSignedByAny(bytes, signature, std::span<const fw::P256Point>(&*point, 1))) {
        Fail(ShowPath(signaturePath) + ": not a valid signature of " + ShowPath(file) + " by " + ShowPath(options.pubs[0]));
        return SIGNATURE_INVALID;
    }
    std::printf("%s: signature valid\n", ShowPath(file).c_str());
    return 0;
}

} // namespace

// Gathers the keys into a LauncherTrust, leaves the whole judgement to JudgeAsLauncher and turns
// its result into an exit code and a report. Nothing after the judgement can change the result:
// the lines printed from there on only inform.
int VerifyCommand(const fs::path& list, const VerifyOptions& options)
{
    if (options.signatureOnly)
        return VerifyDetached(list, options);
    std::string error;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(list, LIST_FILE_LIMIT, bytes, error))
        return Fail(error);
    // Fail is called for its message alone; its return value is dropped so that the caller's more
    // exact code becomes the exit status.
    const auto exit = [&](int code, const std::string& message) {
        Fail(ShowPath(list) + ": " + message);
        return code;
    };
    LauncherTrust trust;
    // Root keys and directly given keys are two separate ways to fill trust. With root keys, the
    // --pub, --refresh-pub and --threshold values aren't read at all, which is why VerifyMain
    // refuses the mix. Otherwise the three loads run in order and stop at the first that fails.
    if (!options.rootPubs.empty() ? !LoadRootTrust(options.rootPubs, options.rootThreshold, trust)
                                  : (!LoadPublicKeys(options.pubs, trust.keys.release) ||
                                     !LoadPublicKeys(options.refreshPubs, trust.keys.refresh) ||
                                     !ParseThreshold(options.threshold, trust.keys.threshold)))
        return 1;
    // Taken once, so the judgement and the clock remark further down speak of the same moment.
    const int64_t now = NowUtc();
    // The log key is set just when --log-pub was given, so its absence tells the judgement that no
    // log was named. The emplace comes first because LoadVerifierKey fills the key in place.
    if (!options.logPub.empty()) {
        trust.keys.log.emplace();
        if (!LoadVerifierKey(options.logPub, *trust.keys.log))
            return 1;
    }
    const ListJudgement judged = JudgeAsLauncher(bytes, trust, options.channel, now);
    // The code goes out unchanged as the exit status, so its values must agree with the list in
    // VERIFY_COMMAND. The trailer may be dereferenced only past this return.
    if (judged.code != 0)
        return exit(judged.code, judged.message);
    const ListTrailer& trailer = *judged.trailer;
    const std::optional<KeySet>& keySet = judged.keySet;
    std::printf("%s: signed by %zu release key(s) of %zu needed, current; channel \"%s\", release %llu "
                "(until %s), issued %s, expires %s\n",
                ShowPath(list).c_str(), judged.releaseKeysCounted, judged.threshold,
                trailer.channel.c_str(), static_cast<unsigned long long>(trailer.release),
                UtcText(trailer.releaseExpires, true).c_str(), UtcText(trailer.issued, true).c_str(),
                UtcText(trailer.expires, true).c_str());
    // A remark and not a refusal: a list issued at 12:05 on a machine whose clock says 12:00 is
    // reported as ahead, and the exit code stays 0.
    if (trailer.issued > now)
        std::printf("%s: issued %s, ahead of this machine's clock (%s)\n", ShowPath(list).c_str(),
                    UtcText(trailer.issued, true).c_str(), UtcText(now, true).c_str());
    if (keySet)
        std::printf("%s: keys from %s, signed by the root keys\n", ShowPath(list).c_str(), KeySetSummary(*keySet).c_str());
    if (judged.logged)
        std::printf("%s: in the release log \"%s\": leaf %llu of a tree of %llu\n", ShowPath(list).c_str(),
                    judged.logged->checkpoint.origin.c_str(), static_cast<unsigned long long>(judged.logged->index),
                    static_cast<unsigned long long>(judged.logged->checkpoint.size));
    return 0;
}

// Judges one list for several launcher builds. A file is read once and shared, while a URL is
// fetched anew for each build, the way that build fetches. A refusal doesn't stop the loop, so
// each build gets its line, and code never goes down once raised.
int VerifyBuildsCommand(const std::string& source, const std::vector<fs::path>& buildInfos, const std::string& warn,
                        bool files)
{
    // 2: some launcher refuses (or nothing could be judged); 1: something expires within --warn.
    constexpr int REFUSED = 2, WARNING = 1;
    // Stays at 604800 seconds when --warn is absent, because an empty text isn't parsed.
    int64_t warnSeconds = 7 * 86400;
    if (!warn.empty() && !ParseDuration(warn, warnSeconds)) {
        Fail("--warn " + warn + ": not a duration such as 7d, 12h or 90m");
        return REFUSED;
    }
    // One BUILDINFO that can't be loaded ends the command before any build is judged, so no
    // partial result is taken for a full one.
    std::vector<BuildInfo> builds;
    if (std::string error; !LoadBuildInfos(buildInfos, builds, error)) {
        Fail(error);
        return REFUSED;
    }
    const int64_t now = NowUtc();
    const bool url = IsUrl(source);
    int code = 0;
    std::vector<uint8_t> judgedBytes; // the list the timeline is read from
    std::vector<uint8_t> fileBytes;
    // An unreadable file ends the command, since no build could be judged without it. A failed
    // fetch in the loop below refuses just the build concerned.
    if (!url) {
        std::string error;
        if (!ReadWholeFile(fs::u8path(source), LIST_FILE_LIMIT, fileBytes, error)) {
            Fail(error);
            return REFUSED;
        }
        judgedBytes = fileBytes;
    }
    for (const BuildInfo& build : builds) {
        std::vector<uint8_t> fetched;
        std::string why;
        if (url && !FetchAsBuilt(build, source, fetched, why)) {
            std::printf("%s (%s): refused: %s\n", build.name.c_str(), build.Summary().c_str(), why.c_str());
            code = REFUSED;
            continue;
        }
        // Both choices are named vectors of one type, so this binds to the chosen one without
        // copying; fetched lives until the end of this round.
        const std::vector<uint8_t>& bytes = url ? fetched : fileBytes;
        // Keeps the first list that arrived. If the first build's fetch fails and the second's
        // succeeds, the served files and expiries below are taken from the second's bytes.
        if (judgedBytes.empty())
            judgedBytes = bytes;
        // A refusal by the tile check is written into the verdict itself, so the line printed and
        // the exit code below both follow from it.
        GenerationVerdict verdict = JudgeAsBuilt(build, bytes, now);
        // Served: the log's tiles too, which a launcher that saw an earlier release reads.
        if (url && verdict.accepted && verdict.logged && !CheckLogTilesAsBuilt(build, source, *verdict.logged, why)) {
            verdict.accepted = false;
            verdict.text = "refused: " + why;
        }
        std::printf("%s (%s): %s\n", build.name.c_str(), build.Summary().c_str(), verdict.text.c_str());
        if (!verdict.accepted)
            code = REFUSED;
    }
    // Served: every file the list names, as a new player's launcher and patcher would get it.
    if (url && files && !judgedBytes.empty() && !builds.empty()) {
        size_t checked = 0;
        std::string why;
        // Runs once, with the first build's settings, and not once per build: every file named may
        // have to be looked at.
        if (CheckServedFilesAsBuilt(builds.front(), source, judgedBytes, checked, why)) {
            std::printf("files: the %zu file(s) the list names are served as it names them\n", checked);
        } else {
            std::printf("files: refused: %s (a new player's start fails with \"받은 파일이 패치 목록과 일치하지 "
                        "않습니다.\" or the patcher's own error)\n", why.c_str());
            code = REFUSED;
        }
    }
    for (const Expiry& expiry : ExpiriesOf(judgedBytes)) {
        // The limit itself counts, and so does a time already past, whose difference is negative.
        // With 7d (604800 seconds), an expiry 3 days off (259200) warns and one 8 days off
        // (691200) doesn't.
        const bool soon = expiry.at - now <= warnSeconds;
        std::printf("expires: %s %s%s\n", expiry.what.c_str(), WhenText(expiry.at, now).c_str(),
                    soon ? (expiry.renewedByRefresh ? "  WARNING: is the daily refresh running?" : "  WARNING")
                         : "");
        // Raised from 0 alone, so a warning (1) can't cover up a refusal (2).
        if (soon && code == 0)
            code = WARNING;
    }
    return code;
}

namespace {

// Picks one of the modes and refuses options that don't belong to it, so that none is silently
// ignored. The order matters: --buildinfo is settled first, and the later tests can assume it is
// absent.
int VerifyMain(const Arguments& a)
{
    if (a.Has("--buildinfo")) {
        // Each Has adds 0 or 1 to the one for --buildinfo. With --warn the sum is 2, so adding
        // --channel makes three options and is refused. This needs options to hold one element per
        // name, however often --buildinfo is repeated.
        if (a.options.size() != 1u + a.Has("--warn") + a.Has("--no-files"))
            return Usage(VERIFY_COMMAND, "verify URL|LIST.BIN --buildinfo BUILDINFO ... [--warn 7d] [--no-files], and "
                                         "nothing else: each BUILDINFO names its launcher's keys and channel");
        return VerifyBuildsCommand(ShowPath(a.operands[0]), a.All("--buildinfo"), ShowPath(a.Get("--warn")),
                                   !a.Has("--no-files"));
    }
    if (a.Has("--signature-only") && (a.Has("--threshold") || a.Has("--refresh-pub") || a.Has("--channel") ||
                                      a.Has("--root-pub") || !a.Has("--pub")))
        return Usage(VERIFY_COMMAND, "verify: --signature-only checks one detached signature by --pub; --threshold, "
                                     "--refresh-pub, --root-pub and --channel are for lists");
    if (a.Has("--root-pub") && (a.Has("--pub") || a.Has("--refresh-pub") || a.Has("--threshold")))
        return Usage(VERIFY_COMMAND, "verify: with --root-pub the list's key set names the release and refresh keys; "
                                     "--pub, --refresh-pub and --threshold are for lists checked with keys given here");
    // Either option will do, so the need is tested here by hand. --signature-only without --pub
    // was already turned away above.
    if (!a.Has("--root-pub") && !a.Has("--pub"))
        return Usage(VERIFY_COMMAND, "verify: option --pub (or --root-pub) is required");
    // Filled by position: the three key lists share a type, as do the threshold, channel and root
    // threshold texts, so swapping two of them would still compile. The order here must follow the
    // fields of VerifyOptions.
    return VerifyCommand(a.operands[0], VerifyOptions{a.All("--pub"), ShowPath(a.Get("--threshold")),
                                                      a.All("--refresh-pub"), ShowPath(a.Get("--channel")),
                                                      a.Has("--signature-only"), a.All("--root-pub"),
                                                      ShowPath(a.Get("--root-threshold")), a.Get("--log-pub")});
}

} // namespace

// The exit codes have two meanings: in the --buildinfo mode 1 is a warning and 2 a refusal, as
// VerifyBuildsCommand returns them, while elsewhere 1 is a failure and 2 wrong usage.
const CommandSpec VERIFY_COMMAND = {
    "verify", 1,
    "       patchlist verify LIST.BIN --pub RELEASE.pub ... [--threshold N] [--refresh-pub REFRESH.pub ...] [--channel NAME]\n"
    "                                 [--log-pub LOG.vkey]\n"
    "       patchlist verify LIST.BIN --root-pub ROOT.pub ... [--root-threshold N] [--channel NAME] [--log-pub LOG.vkey]\n"
    "       patchlist verify URL|LIST.BIN --buildinfo BUILDINFO ... [--warn 7d] [--no-files]\n"
    "       patchlist verify FILE --pub NAME.pub --signature-only\n",
    "Judges a list as a launcher judges it. With --pub or --root-pub: whether a launcher "
    "built with those keys (and --channel, --log-pub) takes LIST.BIN, told by the exit "
    "code. With --buildinfo: what the list (a file, or a URL fetched as the launchers "
    "fetch it) does to each launcher build, a line each, what expires when, and, from a "
    "URL, whether every file the list names is served as it names it. With "
    "--signature-only: the detached signature FILE.sig of FILE.",
    {{"--pub", REPEATED, "RELEASE.pub",
      "a release key the launcher is built with"},
     {"--threshold", VALUE, "N",
      "how many of the --pub keys must have signed the content (default 1)"},
     {"--refresh-pub", REPEATED, "REFRESH.pub",
      "a refresh key whose freshness signature counts (default: the release keys)"},
     {"--channel", VALUE, "NAME",
      "the launcher's channel: a list of another channel is refused"},
     {"--root-pub", REPEATED, "ROOT.pub",
      "a root key the launcher is built with: the list's key set must be signed by it, and "
      "names the other keys"},
     {"--root-threshold", VALUE, "N",
      "how many of the --root-pub keys must have signed the key set (default 1)", "--root-pub"},
     {"--log-pub", VALUE, "LOG.vkey",
      "the release log's verifier key: the release must be proven in that log"},
     {"--buildinfo", REPEATED, "BUILDINFO",
      "a launcher build (its BUILDINFO) to judge the list for; nothing else but --warn and "
      "--no-files goes with it"},
     {"--warn", VALUE, "7d",
      "with --buildinfo: how soon an expiry counts as a warning (default 7d)", "--buildinfo"},
     {"--no-files", FLAG, "",
      "with --buildinfo from a URL: leave the served files unchecked (a very large tree)"},
     {"--signature-only", FLAG, "",
      "check FILE.sig, FILE's detached signature by the one --pub key"}},
    {},
    "nothing.",
    "0 valid, 1 failed, 2 usage, 3 fewer release keys than the threshold, 4 the trailer "
    "missing or malformed, 5 another channel, 6 expired, 7 no valid freshness signature, 8 "
    "the release expired; with --root-pub 9 no key set, 10 fewer root keys than the root "
    "threshold signed it, 11 the key set expired, 12 a malformed key set; with --log-pub "
    "13 the release is not proven in the log.\nWith --buildinfo: 0 every launcher takes the "
    "list and nothing expires within --warn, 1 something does, 2 some launcher refuses the "
    "list or a served file is not the one it names.",
    VerifyMain};
