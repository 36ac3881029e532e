// The check of a list's log proof.
#include "LogCheck.h"

#include "../digest/HexText.h"

std::optional<Checkpoint> SignedCheckpoint(std::string_view text, const NoteVerifierKey& key, std::string& error)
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
    return checkpoint;
}

std::optional<LogPlace> CheckLogProof(std::span<const uint8_t> proofBytes, const ReleaseRecord& record,
                                      const NoteVerifierKey& key, std::string& error)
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
    const std::optional<Checkpoint> checkpoint = SignedCheckpoint(proof->checkpoint, key, error);
    if (!checkpoint)
        return std::nullopt;
    const std::optional<TreeHash> leaf = ReleaseLeafHash(record);
    if (!leaf) {
        error = "the release's leaf cannot be hashed";
        return std::nullopt;
    }
    if (!VerifyInclusion(*leaf, proof->index, checkpoint->size, proof->hashes, checkpoint->root)) {
        error = "the release is not in the log (no leaf " + std::to_string(proof->index) + " with its hash " +
                HexText(*leaf) + " in the tree of " + std::to_string(checkpoint->size) + ")";
        return std::nullopt;
    }
    error.clear();
    return LogPlace{proof->index, *checkpoint};
}
