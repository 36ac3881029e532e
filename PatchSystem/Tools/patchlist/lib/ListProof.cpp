// A list's release record and its log proof.
#include "ListProof.h"

#include "../../../PatchManifest/transparency/LogCheck.h"

#include <algorithm>
#include <set>

// Ties a signed list to its place in a release log. ReleaseOfList parses the list and yields both
// the record that a log proof is checked against and the regions where the list's parts lie.
// ProofPart builds a proof for that record and checks it, and WithLogProof uses the regions to
// write such a proof into the list's bytes. CosignersOfProof works from the proof bytes alone.
bool ReleaseOfList(std::span<const uint8_t> bytes, ReleaseRecord& record, SignedRegions& regions, std::string& error)
{
    const std::optional<SignedRegions> located = LocateSignatures(bytes, error);
    if (!located)
        return false;
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!read.manifest.error.empty() || !read.trailer.present || !read.trailer.error.empty()) {
        error = "not a signed list: " +
                (!read.manifest.error.empty() ? read.manifest.error
                 : read.trailer.present       ? read.trailer.error
                                              : std::string("no trailer after the entries"));
        return false;
    }
    const auto made = ReleaseRecordOf(bytes, *located, read.trailer.trailer, read.manifest.entries);
    if (!made) {
        error = "the release's record cannot be hashed";
        return false;
    }
    // Both results are set only here, so a failed call leaves the caller's record and regions as
    // they were.
    record = *made;
    regions = *located;
    return true;
}

std::vector<uint8_t> WithLogProof(std::span<const uint8_t> bytes, const SignedRegions& regions,
                                  std::span<const uint8_t> proof)
{
    // The bytes up to `freshnessEnd` are copied as they are, and the signature block after them is
    // built anew from the old signatures, the old key set and the new proof. `regions` must have
    // been located in these same bytes, or the cut falls in the wrong place.
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(regions.freshnessEnd));
    const std::vector<uint8_t> rest = SignatureBlockBytes(regions.signatures, KeySetOf(bytes, regions), proof);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool ProofPart(const std::string& note, uint64_t size, const RangeHasher& hash, uint64_t index,
               const ReleaseRecord& record, const NoteVerifierKey& key, std::vector<uint8_t>& proof, std::string& error)
{
    const auto hashes = InclusionProofOf(index, size, hash);
    if (!hashes) {
        error = "no inclusion proof for leaf " + std::to_string(index);
        return false;
    }
    // `proof` is filled before it is checked, so after a false return it holds the refused bytes
    // and must not be used.
    proof = LogProofBytes(LogProof{index, *hashes, note});
    // What the launchers will check, checked here first.
    return CheckLogProof(proof, record, key, {}, error).has_value();
}

size_t CosignersOfProof(std::span<const uint8_t> proof, const std::vector<NoteVerifierKey>& witnesses)
{
    std::string error;
    const std::optional<LogProof> parsed = ParseLogProof(proof, error);
    const std::optional<Note> note = parsed ? ParseNote(parsed->checkpoint, error) : std::nullopt;
    if (!note)
        return 0;
    if (witnesses.empty()) {
        std::set<std::string> names;
        // Index 0 is the log's own line and is skipped. The set counts a repeated name once: lines
        // by log, A, B, A give 2. No signature is verified on this path.
        for (size_t i = 1; i < note->signatures.size(); ++i)
            names.insert(note->signatures[i].name);
        return names.size();
    }
    std::vector<Cosigner> cosigners;
    std::vector<std::string> missing;
    // The call's own result is not used; the count comes from the cosigners it collects.
    CountCosigners(*note, WitnessQuorum{witnesses, 1}, UINT64_MAX, cosigners, missing);
    return cosigners.size();
}
