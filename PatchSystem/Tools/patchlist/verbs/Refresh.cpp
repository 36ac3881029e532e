// patchlist refresh: new times for a signed list, signed by the refresh key, its content and release
// signatures kept byte for byte.
#include "../Verbs.h"

#include "../lib/Expiries.h"
#include "../lib/KeyFiles.h"
#include "../lib/KeySetFile.h"
#include "../lib/LauncherCheck.h"
#include "../lib/ListFile.h"
#include "../lib/ListProof.h"
#include "../lib/LogKey.h"
#include "../lib/ListUpdate.h"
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

// Re-dates a signed list without signing its content again. RefreshMain turns the command line
// into a call of RefreshCommand, which other callers can enter with judgedByBuilds or copyOf set.
// The order is fixed: load the keys, read the list through a ListUpdate, check that its present
// signatures still hold, choose the key set and log proof it will carry, then rebuild the bytes
// and sign the new times. The finished bytes are judged as a whole before Replace puts them in
// place, so a refusal at an earlier step returns with nothing replaced.
int RefreshCommand(const fs::path& list, const fs::path& key, const TrailerOptions& options, const ReleaseCheck& release)
{
    // What messages call the list: publish refreshes a working copy of the staged list.
    const std::string shown = release.copyOf.empty() ? ShowPath(list) : ShowPath(release.copyOf) + " (its working copy)";
    // With root keys the key set names the release keys and their threshold; the whole list is
    // judged as those launchers judge it before it is put in place.
    if (release.pubs.empty() && options.rootPubs.empty() && !release.judgedByBuilds)
        return Fail("refresh: --pub RELEASE.pub ... (or --root-pub ROOT.pub ...) is needed: only content that the "
                    "release keys signed is refreshed");
    std::vector<fw::P256Point> releasePoints;
    // Starts at 1, the default that the help of --threshold gives.
    size_t threshold = 1;
    if (!LoadPublicKeys(release.pubs, releasePoints) || !ParseThreshold(release.threshold, threshold))
        return 1;
    std::string error;
    const auto pair = LoadPrivateKey(key, error);
    if (!pair)
        return KeyLoadFailure(key, error);
    // The id may be absent. In that case no signature can match it in the loop below, and
    // refreshedBefore stays false.
    const auto id = KeyIdOf(pair->point);
    // The update is begun before the list is read and is the same object that replaces it at the
    // end, so the read, the checks and the replacement belong to one update.
    ListUpdate update;
    if (!update.Begin(list, "refresh", true))
        return 1;
    std::vector<uint8_t> bytes;
    if (!update.Read(bytes, false, error))
        return Fail(error);
    const TrailedList parsed = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!parsed.manifest.error.empty())
        return Fail(shown + ": malformed manifest: " + parsed.manifest.error);
    std::optional<SignedRegions> regions;
    if (!parsed.trailer.present || !parsed.trailer.error.empty() || !(regions = LocateSignatures(bytes, error)))
        return Fail(shown + ": not a signed list (" +
                    (parsed.trailer.present ? "malformed trailer: " + parsed.trailer.error : std::string("no trailer")) +
                    "); make it with patchlist make --key");
    // Only content that a release key signed is refreshed, and only as this key last saw it.
    std::vector<ListSignature> kept;
    bool refreshedBefore = false;
    // Release signatures are collected in their order to be written back. Freshness signatures are
    // not kept, whichever key made them, since they cover times that are about to change. One that
    // carries this key's id is remembered, so that it can be verified below.
    for (const ListSignature& signature : regions->signatures) {
        if (signature.role == SignatureRole::Release)
            kept.push_back(signature);
        else if (id && signature.key == *id)
            refreshedBefore = true;
    }
    if (kept.empty())
        return Fail(shown + ": no release key signed this list; sign it with patchlist sign --key first");
    // Distinct comes first because each signer found is an index into the keys passed in: a key
    // file given twice could otherwise count twice. With a threshold of 2 and one matching key, 1
    // < 2 refuses the list. Without --pub keys the comparison is skipped, and the content is left
    // to the judgement of the whole list before Replace.
    const size_t signers = SignersAmong(bytes, Distinct(releasePoints), SignatureRole::Release).size();
    if (!releasePoints.empty() && signers < threshold)
        return Fail(shown + ": its content is signed by " + std::to_string(signers) + " of the given release "
                    "keys; " + std::to_string(threshold) + " are needed. It is not refreshed (was it changed after "
                    "signing, or signed by other keys?)");
    // An id in the signature block is only a claim. If this key's id is there but its freshness
    // signature does not verify, the bytes differ from what the key signed, and signing them now
    // would cover that change. A list last refreshed by another key does not reach this test.
    if (refreshedBefore && SignersAmong(bytes, std::span<const fw::P256Point>(&pair->point, 1), SignatureRole::Freshness).empty())
        return Fail(shown + ": changed since " + ShowPath(key) + " last refreshed it; it is not signed again");
    // The key set stays, or a newer one takes its place; either must name this refresh key.
    std::vector<uint8_t> keySet = parsed.trailer.keySet;
    if (!options.keys.empty()) {
        std::vector<uint8_t> newer;
        KeySetParse given;
        if (!LoadKeySet(options.keys, newer, given))
            return 1;
        // The comparison needs a key set to compare with. A list that carried none takes the given
        // one here, and CheckBeforePublishing still judges it as part of the finished bytes.
        if (!keySet.empty() && !ReplacesKeySet(newer, keySet, error))
            return Fail(ShowPath(options.keys) + ": " + error + "; nothing was changed");
        keySet = std::move(newer);
    }
    LauncherTrust trust;
    if (!options.rootPubs.empty() && !LoadRootTrust(options.rootPubs, options.rootThreshold, trust))
        return 1;
    // publish logs the release after this refresh and then judges the whole list as each build does.
    trust.keys.logProofFollows = release.judgedByBuilds;
    if (!options.logPub.empty()) {
        // The key is emplaced before loading so that LoadVerifierKey can fill it in place. The log
        // block below dereferences it without a test, so a caller that sets options.log must set
        // options.logPub as well.
        trust.keys.log.emplace();
        if (!LoadVerifierKey(options.logPub, *trust.keys.log))
            return 1;
    }
    // The log proof stays, or (with --log) the proof at the log's latest checkpoint takes its place.
    std::vector<uint8_t> proof = parsed.trailer.logProof;
    if (!options.log.empty()) {
        ReleaseRecord record;
        SignedRegions at;
        LogState log;
        const LogSource source(ShowPath(options.log));
        if (!ReleaseOfList(bytes, record, at, error) || !ReadCheckpoint(source, *trust.keys.log, log, error) ||
            !ReadLeaves(source, {}, log, error))
            return Fail(error + "; nothing was changed");
        // value_or lets the search run even when no leaf hash could be made. The !leaf test then
        // refuses, so a match on the default hash is never taken for this release.
        const auto leaf = ReleaseLeafHash(record);
        const auto found = std::find(log.leaves.begin(), log.leaves.end(), leaf.value_or(TreeHash{}));
        if (!leaf || found == log.leaves.end())
            return Fail(shown + ": its release is not in the log " + ShowPath(options.log) +
                        " (add it with patchlist log add); nothing was changed");
        std::vector<uint8_t> latest;
        // The range is half open: begin 4 and end 6 hash leaves 4 and 5. The lambda refers to
        // log.leaves by reference, so the leaves must stay unchanged while ProofPart uses it.
        const RangeHasher hash = [&](uint64_t begin, uint64_t end) {
            return RootOf(std::span<const TreeHash>(log.leaves).subspan(begin, end - begin));
        };
        // The leaf's position is its zero-based distance from the start of the log, so a release
        // found as the third leaf has index 2.
        if (!ProofPart(log.note, log.leaves.size(), hash, static_cast<uint64_t>(found - log.leaves.begin()), record,
                       *trust.keys.log, latest, error))
            return Fail("the log's proof does not hold: " + error + "; nothing was changed");
        // A later checkpoint that fewer witnesses cosigned would turn away every launcher that
        // requires them: the list keeps the proof it carries, and says so.
        const std::vector<NoteVerifierKey> witnesses =
            keySet.empty() ? std::vector<NoteVerifierKey>{} : ParseKeySet(keySet).keySet.witnesses;
        // Both counts use the witnesses of the key set the list will carry, which is the newer one
        // if --keys was given. With 2 carried and 1 offered the old proof stays; with 2 and 2 the
        // newer proof is taken. A list without a proof takes the offered one whatever its count.
        const size_t carried = proof.empty() ? 0 : CosignersOfProof(proof, witnesses);
        const size_t offered = CosignersOfProof(latest, witnesses);
        if (!proof.empty() && offered < carried)
            std::fprintf(stderr,
                         "patchlist: the log's checkpoint of %llu is cosigned by %zu witness(es), fewer than the %zu "
                         "of the proof the list carries; the list keeps its proof (ask the witnesses again with "
                         "patchlist log add, then refresh)\n",
                         static_cast<unsigned long long>(log.leaves.size()), offered, carried);
        else
            proof = std::move(latest);
    }
    const std::optional<KeySet> named =
        keySet.empty() ? std::nullopt : std::optional<KeySet>(ParseKeySet(keySet).keySet);
    // The key must be named for the freshness role: being listed as a release key is not enough.
    // Stopping here avoids signing times with a key that the carried key set does not name for
    // them.
    if (named && !KeySetNames(*named, pair->point, SignatureRole::Freshness))
        return Fail(ShowPath(key) + ": not a refresh key of " + KeySetSummary(*named) + "; nothing was changed");
    const ListTrailer& previous = parsed.trailer.trailer;
    // Starts as a copy of the old trailer, so fields that NewTrailer leaves alone, such as the
    // channel, carry over. The old trailer stays available as the reference for the new times.
    ListTrailer trailer = previous;
    bool shortened = false;
    if (!NewTrailer(options, previous, true, trailer, shortened, error))
        return Fail(shown + ": " + error);
    std::vector<std::string> notes;
    // Runs before TrailerBytes, so that the limits of the key set are applied before the times are
    // encoded and signed.
    if (named)
        notes = HoldWithinKeySet(trailer, *named);

    // The entries and the content part, byte for byte; new times; the release signatures as they were.
    bytes.resize(regions->contentEnd);
    const std::vector<uint8_t> parts = TrailerBytes(trailer);
    bytes.insert(bytes.end(), parts.end() - 16, parts.end());
    ListSignature fresh;
    // The regions were located in the bytes as read. They still serve here because everything up
    // to contentEnd is unchanged and the new times begin at that same offset.
    if (!SignListPart(*pair, bytes, *regions, SignatureRole::Freshness, fresh, error))
        return Fail(error);
    kept.push_back(fresh);
    const std::vector<uint8_t> block = SignatureBlockBytes(kept, keySet, proof);
    bytes.insert(bytes.end(), block.begin(), block.end());
    // Judges the complete bytes, with the new signature block, key set and proof in place. It has
    // to come before Replace, because a refusal afterwards would leave the rejected list in place.
    if (!CheckBeforePublishing(bytes, trust, trailer.channel, false, notes, error) ||
        !CheckExpiries(bytes, options.allowExpiring, NowUtc(), notes, error))
        return Fail(shown + ": " + error);
    if (!update.Replace(bytes, error))
        return Fail(error);
    PrintListDigest(fs::u8path(shown), bytes);
    std::fprintf(stderr, "patchlist: %s refreshed: release %llu, issued %s, expires %s\n", shown.c_str(),
                 static_cast<unsigned long long>(trailer.release), UtcText(trailer.issued, true).c_str(),
                 UtcText(trailer.expires, true).c_str());
    if (shortened)
        std::fprintf(stderr, "patchlist: the expiry is cut to the release's own (%s): no freshness runs past it\n",
                     UtcText(trailer.releaseExpires, true).c_str());
    PrintNotes(notes);
    return 0;
}

namespace {

// Reports missing key options as a usage error. RefreshCommand tests for them again because
// callers that do not come through here can set judgedByBuilds instead.
int RefreshMain(const Arguments& a)
{
    if (!a.Has("--pub") && !a.Has("--root-pub"))
        return Usage(REFRESH_COMMAND, "refresh: --pub RELEASE.pub ... [--threshold N], or --root-pub ROOT.pub ... "
                                      "[--root-threshold N] whose key set names the release keys: only content the "
                                      "release keys signed is refreshed");
    // operands[0] is read without a test, so the command must keep asking for its one operand. The
    // command line leaves judgedByBuilds off and copyOf empty, so messages name the list itself.
    return RefreshCommand(a.operands[0], a.Get("--key"), TrailerOptionsOf(a),
                          ReleaseCheck{a.All("--pub"), ShowPath(a.Get("--threshold")), false, {}});
}

} // namespace

// RefreshMain refers to this object above its definition, so a header has to declare it extern.
// Without that declaration a const at namespace scope would also be private to this source file.
const CommandSpec REFRESH_COMMAND = {
    "refresh", 1,
    "       patchlist refresh LIST.BIN --key REFRESH.key --pub RELEASE.pub ... [--threshold N] [--expires 30d]\n"
    "                                  [--accept-clock] [--log-pub LOG.vkey [--log DIR|URL]] [--allow-expiring] [--allow-short]\n"
    "       patchlist refresh LIST.BIN --key REFRESH.key --root-pub ROOT.pub ... [--root-threshold N] [--keys KEYSET]\n"
    "                                  [--expires 30d] [...]   (the key set names the release keys and their threshold)\n",
    "Gives a signed list new issued and expiry times, signed by the refresh key; its "
    "content and release signatures stay byte for byte. It refuses, the list untouched, "
    "unless enough release keys signed the content (the --pub keys and --threshold, or "
    "under --root-pub the keys and threshold its key set names) and the release has not "
    "expired. This is the daily refresh of the live list, which it keeps renewing in place.",
    {{"--key", VALUE, "REFRESH.key",
      "the refresh key that signs the new times"},
     {"--pub", REPEATED, "RELEASE.pub",
      "a release key whose signature of the content counts"},
     {"--threshold", VALUE, "N",
      "how many of the --pub keys must have signed the content (default 1)"},
     {"--root-pub", REPEATED, "ROOT.pub",
      "a root key that launchers are built with: the list's key set, signed by them, names "
      "the release keys"},
     {"--root-threshold", VALUE, "N",
      "how many of the --root-pub keys must have signed the key set (default 1)", "--root-pub"},
     {"--expires", VALUE, "30d",
      "how long the new freshness lasts: a number with s, m, h or d (default 30d, at least "
      "1d, never past the release expiry)"},
     ACCEPT_CLOCK_OPTION,
     {"--keys", VALUE, "KEYSET",
      "a newer key set for the list to carry (with --root-pub), checked as the launchers "
      "check it", "--root-pub"},
     {"--log-pub", VALUE, "LOG.vkey",
      "the release log's verifier key: the list's proof is checked as the launchers check it"},
     {"--log", VALUE, "DIR|URL",
      "the release log whose newest proof of this release the list takes (with --log-pub, by "
      "which the proof is checked as the launchers check it)", "--log-pub"},
     ALLOW_EXPIRING_OPTION,
     ALLOW_SHORT_OPTION,
     PKCS11_MODULE_OPTION},
    {"--key"},
    "LIST.BIN in place, in one step " UNDER_THE_FOLDERS_LOCK ". A refusal or failure leaves it as it was.",
    "0 refreshed, 1 refused or failed (LIST.BIN as it was), 2 usage.",
    RefreshMain};
