// The check of a list's log proof.
#include "LogCheck.h"

#include "../TimeText.h"
#include "../digest/HexText.h"

#include <algorithm>

// Each check needs the one before it: the note must parse before its text can be read as a
// checkpoint, and the origin is compared first so that a note of another log is reported as that
// and not as a bad signature. Nothing is returned or written to out until the signature has
// verified.
std::optional<Checkpoint> SignedCheckpoint(std::string_view text, const NoteVerifierKey& key, std::string& error,
                                           Note* out)
{
    std::string why;
    const std::optional<Note> note = ParseNote(text, why);
    if (!note) {
        error = "the checkpoint is not a signed note (" + why + ")";
        return std::nullopt;
    }
    const std::optional<Checkpoint> checkpoint = ParseCheckpoint(note->text, why);
    if (!checkpoint) {
        error = "the checkpoint is malformed (" + why + ")";
        return std::nullopt;
    }
    if (checkpoint->origin != key.name) {
        error = "the checkpoint is of another log (origin \"" + checkpoint->origin + "\", not \"" + key.name + "\")";
        return std::nullopt;
    }
    if (!VerifyNote(*note, key, why)) {
        error = "the checkpoint is not signed by the log key (" + why + ")";
        return std::nullopt;
    }
    if (out)
        *out = *note;
    return checkpoint;
}

// Sorts each distinct witness into exactly one of the two lists, in quorum order. With latest at
// 1000, a cosignature at 1000 counts, while one at 1001 puts the witness in missing with its time.
void CountCosigners(const Note& note, const WitnessQuorum& quorum, uint64_t latest, std::vector<Cosigner>& cosigners,
                    std::vector<std::string>& missing)
{
    cosigners.clear();
    missing.clear();
    // A witness is its key: one signature relabelled under a second name would otherwise count twice.
    std::vector<NoteVerifierKey> seen;
    for (const NoteVerifierKey& witness : quorum.keys) {
        // A repeated key is skipped entirely, so its second name appears in neither list.
        if (std::any_of(seen.begin(), seen.end(), [&](const NoteVerifierKey& k) { return SameWitness(k, witness); }))
            continue;
        seen.push_back(witness);
        const std::optional<uint64_t> time = VerifyCosignature(note, witness);
        if (!time)
            missing.push_back(witness.name);
        else if (*time > latest)
            missing.push_back(witness.name + " (cosigned at " + UtcText(static_cast<int64_t>(*time), true) +
                              ", after the list's expiry)");
        else
            cosigners.push_back({witness.name, *time});
    }
}

std::optional<LogPlace> CheckLogProof(std::span<const uint8_t> proofBytes, const ReleaseRecord& record,
                                      const NoteVerifierKey& key, const WitnessQuorum& quorum, std::string& error,
                                      uint64_t latest)
{
    if (proofBytes.empty()) {
        error = "the list carries no log proof";
        return std::nullopt;
    }
    std::string why;
    const std::optional<LogProof> proof = ParseLogProof(proofBytes, why);
    if (!proof) {
        error = "a malformed log proof (" + why + ")";
        return std::nullopt;
    }
    // Filled by SignedCheckpoint, so the cosignatures are counted on the very note whose log
    // signature was verified.
    Note note;
    const std::optional<Checkpoint> checkpoint = SignedCheckpoint(proof->checkpoint, key, error, &note);
    if (!checkpoint)
        return std::nullopt;
    LogPlace place{proof->index, *checkpoint, {}, {}, key};
    if (!quorum.keys.empty()) {
        // Witnesses first: only a tree that enough of them saw is one every player sees.
        CountCosigners(note, quorum, latest, place.cosigners, place.missing);
        // A threshold of 0 still asks for one cosignature once any witness is configured; only an
        // empty quorum skips the check.
        const size_t needed = std::max<size_t>(quorum.threshold, 1);
        if (place.cosigners.size() < needed) {
            std::string missing;
            for (const std::string& name : place.missing)
                missing += (missing.empty() ? "" : ", ") + name;
            // With three witnesses, a threshold of 2 and one valid cosignature, this reads
            // "cosigned by 1 of the witnesses; 2 are needed" and names the other two.
            error = "the checkpoint is cosigned by " + std::to_string(place.cosigners.size()) + " of the witnesses; " +
                    std::to_string(needed) + " are needed (missing: " + missing + ")";
            return std::nullopt;
        }
    }
    // The leaf comes from the caller's record, not from the proof, so a proof made for a different
    // release fails below.
    const std::optional<TreeHash> leaf = ReleaseLeafHash(record);
    if (!leaf) {
        error = "the release's leaf cannot be hashed";
        return std::nullopt;
    }
    // The index and hashes come from the unsigned proof, but the size and root come from the
    // signed checkpoint. A wrong index or hash therefore cannot lead to the root and is refused.
    if (!VerifyInclusion(*leaf, proof->index, checkpoint->size, proof->hashes, checkpoint->root)) {
        error = "the release is not in the log (no leaf " + std::to_string(proof->index) + " with its hash " +
                HexText(*leaf) + " in the tree of " + std::to_string(checkpoint->size) + ")";
        return std::nullopt;
    }
    // Callers may pass in a string that already holds text, so success leaves it empty.
    error.clear();
    return place;
}
