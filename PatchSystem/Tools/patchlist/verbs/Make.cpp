// patchlist make: a manifest of every regular file under a directory.
#include "../Verbs.h"

#include "../lib/Expiries.h"
#include "../lib/KeyFiles.h"
#include "../lib/TreeFiles.h"
#include "../lib/KeySetFile.h"
#include "../lib/LauncherCheck.h"
#include "../lib/ListFile.h"
#include "../lib/ListUpdate.h"
#include "../lib/Output.h"
#include "../lib/Trailer.h"
#include "../lib/Progress.h"

#include "../../../Framework/File.h"
#include "../../../Framework/Path.h"
#include "../../../Framework/Utf.h"
#include "../../../PatchManifest/ManifestWriter.h"
#include "../../../PatchManifest/digest/MD5.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The trailer of the list already there (`bytes`) when one of `keys` signed its content; nothing
// otherwise (then it sets no floor).
std::optional<ListTrailer> OurPrevious(const std::vector<uint8_t>& bytes, const std::vector<fw::P256Point>& keys)
{
    // Empty `bytes` stand for no list at all. The signature is checked before the trailer is read,
    // so a list signed by some other key cannot set the release number the next one must pass.
    if (bytes.empty() || SignersAmong(bytes, keys, SignatureRole::Release).empty())
        return std::nullopt;
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty())
        return std::nullopt;
    return read.trailer.trailer;
}

} // namespace

int MakeCommand(const fs::path& directory, const fs::path& output, const std::vector<fs::path>& keys,
                const fs::path& refreshKey, const TrailerOptions& options)
{
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) {
        // `cp -r LIVE stage` copies LIVE, a link to its release folder, as a link.
        if (std::error_code linkEc; fs::is_symlink(fs::symlink_status(directory, linkEc)))
            return Fail(ShowPath(directory) + ": a link to " + ShowPath(fs::read_symlink(directory, linkEc)) +
                        ", which is not a folder from here (cp -r copies a link as a link; cp -rL copies the files)");
        return Fail(ShowPath(directory) + ": not a directory");
    }
    if (const auto live = ManagedLiveOf(output))
        return RefuseManaged("make", output, *live);
    std::string error;
    // The keys and the trailer's options are checked first, so that a bad one leaves every file as it was.
    std::vector<SigningKey> releaseKeys;
    std::vector<fw::P256Point> releasePoints;
    for (const fs::path& key : keys) {
        const auto pair = LoadPrivateKey(key, error);
        if (!pair)
            return KeyLoadFailure(key, error);
        if (std::find(releasePoints.begin(), releasePoints.end(), pair->point) != releasePoints.end())
            return Fail(ShowPath(key) + ": the same key is given twice");
        releaseKeys.push_back(*pair);
        releasePoints.push_back(pair->point);
    }
    std::optional<SigningKey> freshnessKey;
    if (!refreshKey.empty() && !(freshnessKey = LoadPrivateKey(refreshKey, error)))
        return KeyLoadFailure(refreshKey, error);
    if (!freshnessKey && !releaseKeys.empty())
        freshnessKey = releaseKeys.front();
    const bool signing = !releaseKeys.empty();
    std::vector<uint8_t> given;
    KeySetParse givenParsed;
    if (!options.keys.empty()) {
        if (!signing)
            return Fail("make: --keys needs --key");
        if (!LoadKeySet(options.keys, given, givenParsed))
            return 1;
    }
    LauncherTrust trust;
    if (!options.rootPubs.empty() && !LoadRootTrust(options.rootPubs, options.rootThreshold, trust))
        return 1;
    // The list already there is read, and replaced, under its lock.
    ListUpdate update;
    if (!update.Begin(output, "make", false))
        return 1;
    std::vector<uint8_t> previous;
    if (!update.Read(previous, true, error)) {
        if (signing)
            return Fail(error);
        previous.clear(); // an unsigned list sets no floor: whatever is there is replaced
    }
    // The key set the list carries stays, unless a newer one is given; it is never lowered.
    std::vector<uint8_t> keySet;
    if (signing) {
        keySet = CarriedKeySet(previous);
        if (!given.empty()) {
            if (!keySet.empty() && !ReplacesKeySet(given, keySet, error))
                return Fail(ShowPath(options.keys) + ": " + error + "; nothing was changed");
            keySet = given;
        }
    }
    std::optional<KeySet> named;
    if (!keySet.empty()) {
        named = ParseKeySet(keySet).keySet;
        for (size_t i = 0; i < releaseKeys.size(); ++i)
            if (!KeySetNames(*named, releaseKeys[i].point, SignatureRole::Release))
                return Fail(ShowPath(keys[i]) + ": not a release key of " + KeySetSummary(*named) +
                            (given.empty() ? ", which the list already there carries (give a newer one with --keys)"
                                           : std::string()));
        // Without --refresh-key the first release key's freshness stands until the refresh key's
        // replaces it, as when the keys are built in.
        if (!refreshKey.empty() && !KeySetNames(*named, freshnessKey->point, SignatureRole::Freshness))
            return Fail(ShowPath(refreshKey) + ": not a refresh key of " + KeySetSummary(*named));
    }
    ListTrailer trailer;
    bool shortened = false;
    if (signing && !NewTrailer(options, OurPrevious(previous, releasePoints), false, trailer, shortened, error))
        return Fail(error);
    std::vector<std::string> notes;
    if (named)
        notes = HoldWithinKeySet(trailer, *named);
    std::vector<SourceFile> files;
    if (!CollectFiles(directory, output, files, error))
        return Fail(error);

    uintmax_t totalBytes = 0;
    for (const SourceFile& file : files)
        totalBytes += file.size;
    Progress progress("hashing", files.size(), totalBytes);

    ManifestWriter writer;
    for (const SourceFile& file : files) {
        const std::string shown = ShowPath(file.path);
        if (file.size > 0x7fffffffu)
            return Fail(shown + ": " + std::to_string(file.size) + " bytes; the manifest holds files below 2 GiB only");
        std::u16string text;
        fw::PathToText(file.path, text);
        fw::FileStatus status;
        // A signed list also gives each file's SHA-256, from the same read.
        fw::CSha256 sha256;
        std::function<void(const uint8_t*, size_t)> alsoHash;
        if (signing)
            alsoHash = [&sha256](const uint8_t* data, size_t count) { sha256.Update(data, count); };
        const CMD5 md5(text, status, [&progress](size_t bytes) { progress.BytesHashed(bytes); }, alsoHash);
        const std::u16string digest = md5.GetHexDigest();
        if (digest.size() != 32)
            return Fail(shown + ": cannot be read");
        error = writer.Add(file.name, status.size, status.modified, digest);
        if (!error.empty())
            return Fail(shown + ": " + error);
        if (signing) {
            const auto strong = sha256.Final();
            if (!strong)
                return Fail(shown + ": the platform could not compute its SHA-256");
            trailer.sha256.push_back(*strong);
        }
        progress.FileDone();
    }
    progress.Finish();

    std::vector<uint8_t> bytes = writer.Bytes();
    if (signing) {
        const SignedRegions regions = RegionsOf(bytes.size(), trailer);
        const std::vector<uint8_t> parts = TrailerBytes(trailer);
        bytes.insert(bytes.end(), parts.begin(), parts.end());
        std::vector<ListSignature> signatures(releaseKeys.size() + 1);
        for (size_t i = 0; i < releaseKeys.size(); ++i)
            if (!SignListPart(releaseKeys[i], bytes, regions, SignatureRole::Release, signatures[i], error))
                return Fail(error);
        if (!SignListPart(*freshnessKey, bytes, regions, SignatureRole::Freshness, signatures.back(), error))
            return Fail(error);
        if (signatures.size() > SIGNATURES_MAX)
            return Fail("a list carries at most " + std::to_string(SIGNATURES_MAX) + " signatures");
        const std::vector<uint8_t> block = SignatureBlockBytes(signatures, keySet);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    if (!CheckBeforePublishing(bytes, trust, trailer.channel, true, notes, error) ||
        !CheckExpiries(bytes, options.allowExpiring, NowUtc(), notes, error))
        return Fail(ShowPath(output) + ": " + error);
    if (!update.Replace(bytes, error))
        return Fail(error);
    std::fprintf(stderr, "patchlist: %zu files written to %s\n", writer.Count(), ShowPath(output).c_str());
    PrintListDigest(output, bytes);
    if (signing)
        std::fprintf(stderr,
                     "patchlist: channel \"%s\", release %llu, expires %s; content signed by %zu release key(s), "
                     "freshness by %s\n",
                     trailer.channel.c_str(), static_cast<unsigned long long>(trailer.release),
                     UtcText(trailer.expires, true).c_str(), releaseKeys.size(),
                     refreshKey.empty() ? "the first release key" : ShowPath(refreshKey).c_str());
    if (signing) {
        std::fprintf(stderr, "patchlist: the release keys vouch for release %llu until %s\n",
                     static_cast<unsigned long long>(trailer.release), UtcText(trailer.releaseExpires, true).c_str());
        if (shortened)
            std::fprintf(stderr, "patchlist: the expiry is cut to the release's own: no freshness runs past it\n");
    }
    PrintNotes(notes);
    return 0;
}

namespace {

int MakeMain(const Arguments& a)
{
    if (!a.Has("--key") && (a.Has("--channel") || a.Has("--expires") || a.Has("--version") || a.Has("--refresh-key") ||
                            a.Has("--accept-clock") || a.Has("--release-expires") || a.Has("--root-pub")))
        return Usage(MAKE_COMMAND, "make: --refresh-key, --channel, --expires, --release-expires, --version and "
                                   "--accept-clock describe a signed list; they need --key");
    return MakeCommand(a.operands[0], a.Get("-o"), a.All("--key"), a.Get("--refresh-key"), TrailerOptionsOf(a));
}

} // namespace

const CommandSpec MAKE_COMMAND = {
    "make", 1,
    "       patchlist make DIR -o LIST.BIN [--key RELEASE.key ... [--refresh-key REFRESH.key] [--channel NAME]\n"
    "                                       [--expires 30d] [--release-expires 90d] [--version N] [--accept-clock]\n"
    "                                       [--keys KEYSET --root-pub ROOT.pub ... [--root-threshold N]]]\n",
    "Writes the list of every regular file under DIR: each file's name (with \"\\\"), size, "
    "time and MD5. With --key it writes the trailer too: the channel, the release version "
    "and its expiry, every file's SHA-256, the issued and expiry times, a release "
    "signature by each --key and a freshness signature by --refresh-key (or the first "
    "--key; where the key set names refresh keys, publish adds it). A release goes live by "
    "making it into a stage folder and publishing that folder.",
    {{"-o", VALUE, "LIST.BIN",
      "the list to write; never a list that publish put live, nor a file of a release folder "
      "it manages"},
     {"--key", REPEATED, "RELEASE.key",
      "a release key that signs the content; without one the list has no trailer, as an "
      "unsigned launcher reads it"},
     {"--refresh-key", VALUE, "REFRESH.key",
      "the key that signs the freshness (default: the first --key)"},
     {"--channel", VALUE, "NAME",
      "the channel the list is for: a launcher built for another channel refuses it"},
     {"--expires", VALUE, "30d",
      "how long the freshness lasts: a number with s, m, h or d (default 30d, at least 1d, "
      "never past the release expiry)"},
     {"--release-expires", VALUE, "90d",
      "until when the release keys vouch for this release (default 90d): no launcher takes "
      "it later, however fresh"},
     {"--version", VALUE, "N",
      "the release version (default: the current UTC time in seconds); always above the "
      "release of the list already there"},
     ACCEPT_CLOCK_OPTION,
     {"--keys", VALUE, "KEYSET",
      "the key set the list carries (with --root-pub: it goes out only after it is checked as the "
      "launchers check it); never one below the list's own",
      "--root-pub"},
     {"--root-pub", REPEATED, "ROOT.pub",
      "a root key that launchers are built with: the list is checked as they check it before "
      "it is written"},
     {"--root-threshold", VALUE, "N",
      "how many of the --root-pub keys must have signed the key set (default 1)", "--root-pub"},
     ALLOW_EXPIRING_OPTION,
     ALLOW_SHORT_OPTION,
     PKCS11_MODULE_OPTION},
    {"-o"},
    "LIST.BIN alone, replaced in one step through a temporary file of its own, " UNDER_THE_FOLDERS_LOCK "; the list "
    "is left out of the tree it lists. A failure leaves LIST.BIN as it was.",
    "0 written, 1 failed (LIST.BIN as it was), 2 usage.",
    MakeMain};
