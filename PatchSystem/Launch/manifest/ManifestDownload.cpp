// Fetching and reading the manifest, and checking the signatures it carries.
#include "../PatchServer.h"

#include "../../PatchManifest/ListTrailer.h"
#include "../../PatchManifest/ManifestReader.h"
#include "../../PatchManifest/digest/HexText.h"
#include "../../PatchManifest/signature/KeySetVerifier.h"
#include "../../PatchManifest/signature/ListVerifier.h"
#include "../../PatchManifest/signature/Signers.h"
#include "../verify/Freshness.h"

namespace {

// The list's own line in the run record: its size and SHA-256, which patchlist prints for the
// list it wrote, so an operator can match the two.
void RecordList(CRunRecord* record, const std::vector<uint8_t>& bytes, uint32_t size, const std::string& what)
{
    // Without a record the digest is not computed either.
    if (!record)
        return;
    // `size` says how much of the buffer is the list, so only that part is hashed, not the whole
    // vector.
    const auto digest = fw::Sha256(std::span<const uint8_t>(bytes.data(), size));
    record->Line("list: " + std::to_string(size) + " bytes, SHA-256 " + (digest ? HexText(*digest) : "unknown") +
                 ", " + what);
}

// Gives the fixed phrase for a refusal, to which JudgeList adds the verdict's detail in brackets.
// A new refusal needs a case of its own here, or it would be worded as "accepted".
const char* RefusalRule(ListRefusal refusal)
{
    switch (refusal) {
    case ListRefusal::NoSignatures: return "no signature block";
    case ListRefusal::BelowThreshold: return "release signatures below the threshold";
    case ListRefusal::NoFreshness: return "no valid freshness signature";
    case ListRefusal::MalformedManifest: return "malformed entries";
    case ListRefusal::MalformedTrailer: return "malformed trailer";
    case ListRefusal::OtherChannel: return "another channel";
    case ListRefusal::NotLogged: return "not in the release log";
    case ListRefusal::None: break;
    }
    return "accepted";
}

// The same for a refused key set; here too a value without a case falls through to "accepted".
std::string KeySetRule(KeySetRefusal refusal)
{
    switch (refusal) {
    case KeySetRefusal::Missing: return "no key set";
    case KeySetRefusal::Malformed: return "a malformed key set";
    case KeySetRefusal::BelowThreshold: return "root signatures below the threshold";
    case KeySetRefusal::None: break;
    }
    return "accepted";
}

// Joins the ids in hexadecimal with single blanks between them; no ids give an empty text.
std::string KeyIds(const std::vector<KeyId>& ids)
{
    std::string text;
    for (const KeyId& id : ids) {
        if (!text.empty())
            text += ' ';
        text += HexText(id);
    }
    return text;
}

} // namespace

// The form without signatures: whatever ParseManifest could read is returned, and a parse error
// shows only in the run record. A caller can't tell a failed download from a list without entries,
// as both give an empty vector.
std::vector<ManifestEntry> CPatchServer::DownloadList(const std::u16string& objectPath) const
{
    std::optional<std::vector<uint8_t>> buffer;
    uint32_t size = 0;
    DownloadToMemory(objectPath, buffer, size); // a missing buffer is the only failure that counts
    if (!buffer)
        return {};
    const ManifestParse parsed = ParseManifest(buffer->data(), size);
    RecordList(record, *buffer, size,
               parsed.error.empty() ? std::to_string(parsed.entries.size()) + " entries" : "malformed: " + parsed.error);
    return parsed.entries;
}

// Chooses between the plain and the signed way, downloads the list and leaves the verdict to
// JudgeList. The server's date is handed back for a refused list and for a missing body too, but
// not on the plain way.
DownloadedList CPatchServer::DownloadList(const std::u16string& objectPath, const ListKeys& keys,
                                          const std::string& channel, const RootTrust* root) const
{
    // Signatures are skipped only when there is neither a release key nor a root. With a root the
    // caller's release keys may be empty, since the key set in the list names them.
    if (keys.release.empty() && !root) {
        DownloadedList plain;
        plain.entries = DownloadList(objectPath);
        return plain;
    }

    // A cache between here and the server must not answer with a list the origin has replaced.
    std::optional<std::vector<uint8_t>> manifest;
    uint32_t size = 0;
    FetchOutcome fetched{FetchEnd::Failed, 0, std::nullopt};
    DownloadToMemory(objectPath, manifest, size, fw::CacheUse::FromOrigin, &fetched);
    if (!manifest) {
        DownloadedList result;
        result.serverDate = fetched.serverDate;
        return result; // nothing arrived: the server is not working, as without keys
    }
    DownloadedList result = JudgeList(*manifest, size, keys, channel, root);
    // Set after the verdict, because JudgeList starts from a fresh result and knows nothing of the
    // transfer.
    result.serverDate = fetched.serverDate;
    return result;
}

// Judges the list in two stages: with a root, first the key set inside the list, then the list
// itself with the keys that set names; without one, the second stage alone with the caller's keys.
// The first refusal ends it. Entries are filled in only at the very end, so a refused list never
// hands any over.
DownloadedList CPatchServer::JudgeList(const std::vector<uint8_t>& manifest, uint32_t size, const ListKeys& keys,
                                       const std::string& channel, const RootTrust* root) const
{
    DownloadedList result;
    const std::span<const uint8_t> bytes(manifest.data(), size);
    // A copy, so that a key set can replace the keys while the caller's stay as they were.
    ListKeys listKeys = keys;
    if (root) {
        // The key set first: only a key set the root keys vouch for names the keys of the rest.
        const KeySetVerdict keySet = VerifyKeySet(bytes, root->keys, root->threshold);
        // Doubles as the flag of this stage: every refusal below puts text in it, and empty means
        // the key set is accepted.
        std::string refused;
        if (keySet.refusal != KeySetRefusal::None) {
            refused = KeySetRule(keySet.refusal) + " (" + keySet.detail + ")";
        } else {
            const KeySet& set = keySet.keySet->Set();
            const std::string version = "key set " + std::to_string(set.version);
            // A valid root signature is not enough: the version, statement digest and expiry are
            // also held against the build's floor, the remembered key set and the reference time.
            // The Older and Twin cases read `root->remembered` without testing it, so JudgeKeySet
            // must give them only when a key set is remembered, and Twin only when its statement
            // digest is known.
            switch (JudgeKeySet(set.version, keySet.keySet->StatementDigest(), set.expires, root->remembered,
                                root->floor, root->reference)) {
            case KeySetFreshness::BelowFloor:
                refused = "a key set below the build's floor (" + version + " is below " +
                          std::to_string(root->floor) + ")";
                break;
            case KeySetFreshness::Older:
                refused = "an older key set (" + version + " is below the remembered " +
                          std::to_string(root->remembered->version) + ")";
                break;
            case KeySetFreshness::Twin:
                refused = "another key set of the remembered version (" + version + " with statement SHA-256 " +
                          HexText(keySet.keySet->StatementDigest()) + ", where " +
                          HexText(*root->remembered->statement) + " was accepted)";
                break;
            case KeySetFreshness::Expired:
                refused = "an expired key set (" + version + " expired at " + TimeText(set.expires) +
                          " UTC, before the reference " + TimeText(root->reference) + " UTC)";
                // Marked apart from the other refusals, which a caller could otherwise tell from
                // expiry only by the text.
                result.keySetExpired = true;
                break;
            case KeySetFreshness::Fresh:
                break;
            }
        }
        if (!refused.empty()) {
            result.refusedBecause = refused;
            RecordList(record, manifest, size, "refused: " + refused);
            result.signatureRefused = true;
            // All key set refusals share this one value; `refusedBecause` holds the actual reason.
            result.refusal = ListRefusal::NoSignatures;
            return result;
        }
        // Safe to reach only past the return above, since a refused verdict need not hold a key
        // set.
        const KeySet& set = keySet.keySet->Set();
        if (record)
            record->Line("key set " + std::to_string(set.version) + " (statement SHA-256 " +
                         HexText(keySet.keySet->StatementDigest()) + "): expires " + TimeText(set.expires) +
                         " UTC, signed by root keys " + KeyIds(keySet.keySet->RootSigners()) + "; " +
                         std::to_string(Distinct(set.release).size()) + " release key(s), threshold " +
                         std::to_string(set.threshold) + ", " + std::to_string(Distinct(set.refresh).size()) +
                         " refresh key(s)");
        // From here on the list is checked with the keys drawn from the key set rather than with
        // the caller's alone.
        listKeys = keySet.keySet->Keys(keys);
        // Filled in before the list is judged, so a result whose list is refused below still
        // carries the accepted key set.
        result.keySet = RememberedKeySet{set.version, keySet.keySet->StatementDigest()};
    }
    ListVerdict verdict = VerifyList(bytes, listKeys, channel);
    if (verdict.refusal != ListRefusal::None) {
        result.refusedBecause = std::string(RefusalRule(verdict.refusal)) + " (" + verdict.detail + ")";
        RecordList(record, manifest, size, "refused: " + result.refusedBecause);
        // Leaves before `signatureRefused` is set, so the caller sees an empty list with a reason
        // and not a signature refusal.
        if (verdict.refusal == ListRefusal::MalformedManifest)
            return result; // a malformed manifest lists nothing, as without keys
        result.signatureRefused = true;
        result.refusal = verdict.refusal;
        return result;
    }
    // VerifyList must supply a list whenever it gives no refusal; this line relies on it.
    const VerifiedList& list = *verdict.list;
    const ListTrailer& trailer = list.Trailer();
    RecordList(record, manifest, size,
               std::to_string(list.Entries().size()) + " entries, signed: channel \"" + trailer.channel + "\", release " +
                   std::to_string(trailer.release) + ", issued " + TimeText(trailer.issued) + " UTC, expires " +
                   TimeText(trailer.expires) + " UTC, release keys " + KeyIds(list.ReleaseSigners()) +
                   ", freshness key " + KeyIds({list.FreshnessSigner()}));
    // A list can be accepted without a place in a release log; then this line is left out.
    if (record && list.Logged()) {
        const LogPlace& place = *list.Logged();
        std::string witnesses;
        // With neither cosigners nor missing witnesses the line ends after the root hash.
        // Otherwise both groups are named, an empty one as "none", for example "; cosigned by 0
        // witness(es): none; missing: w1".
        if (!place.cosigners.empty() || !place.missing.empty()) {
            std::string cosigners, missing;
            for (const Cosigner& cosigner : place.cosigners)
                cosigners += (cosigners.empty() ? "" : ", ") + cosigner.name + " at " +
                             TimeText(static_cast<int64_t>(cosigner.time)) + " UTC";
            for (const std::string& name : place.missing)
                missing += (missing.empty() ? "" : ", ") + name;
            witnesses = "; cosigned by " + std::to_string(place.cosigners.size()) + " witness(es): " +
                        (cosigners.empty() ? "none" : cosigners) + "; missing: " + (missing.empty() ? "none" : missing);
        }
        record->Line("release log \"" + place.checkpoint.origin + "\": leaf " + std::to_string(place.index) +
                     " of a tree of " + std::to_string(place.checkpoint.size) + ", root " +
                     HexText(place.checkpoint.root) + witnesses);
    }
    // Only a list that passed every check gets here.
    result.entries = list.Entries();
    result.trailer = trailer;
    result.logged = list.Logged();
    return result;
}
