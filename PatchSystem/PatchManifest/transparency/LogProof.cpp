// The log proof part of a list: a pure reader and writer over bytes.
#include "LogProof.h"

#include "Note.h"

#include "../LittleEndian.h"

#include <algorithm>

namespace {

// Converts a log proof between its struct and its byte layout: a fixed head, the hashes, then the
// checkpoint note behind its length. The parser checks that each piece fits before reading it, and
// accepts the bytes only when the note ends exactly at the last one. The writer puts out the same
// order but leaves the bounds to its caller.
constexpr uint8_t TAG[4] = {'P', 'L', 'L', 'P'};
constexpr size_t HEAD = 4 + 2 + 8 + 1; // tag, layout, index, hash count

} // namespace

std::optional<LogProof> ParseLogProof(std::span<const uint8_t> bytes, std::string& error)
{
    const uint8_t* data = bytes.data();
    if (bytes.size() < HEAD || !std::equal(TAG, TAG + 4, data)) {
        error = "the log proof's tag is wrong";
        return std::nullopt;
    }
    if (Little(data + 4, 2) != LOG_PROOF_LAYOUT_VERSION) {
        error = "the log proof's layout version " + std::to_string(Little(data + 4, 2)) + " is not known";
        return std::nullopt;
    }
    LogProof proof;
    proof.index = Little(data + 6, 8);
    // Offset 14 follows the tag (4), the layout version (2) and the index (8).
    const size_t count = data[14];
    size_t at = HEAD;
    // Only whole hashes count: with 95 bytes left, 95 / 32 is 2, so a count of 3 is refused before
    // anything is resized or copied.
    if (count > PROOF_HASHES_MAX || (bytes.size() - at) / 32 < count) {
        error = "the log proof's hashes are too many or run past its end";
        return std::nullopt;
    }
    proof.hashes.resize(count);
    for (TreeHash& hash : proof.hashes) {
        std::copy(data + at, data + at + 32, hash.begin());
        at += 32;
    }
    if (bytes.size() - at < 2) {
        error = "the log proof's checkpoint runs past its end";
        return std::nullopt;
    }
    const size_t length = Little(data + at, 2);
    at += 2;
    if (length == 0 || length > NOTE_BYTES_MAX || bytes.size() - at != length) {
        error = "the log proof's checkpoint length is wrong";
        return std::nullopt;
    }
    proof.checkpoint.assign(reinterpret_cast<const char*>(data + at), length);
    return proof;
}

std::vector<uint8_t> LogProofBytes(const LogProof& proof)
{
    std::vector<uint8_t> out(TAG, TAG + 4);
    Put(out, LOG_PROOF_LAYOUT_VERSION, 2);
    Put(out, proof.index, 8);
    // The count has one byte and the note's length two, so a proof beyond the header's bounds
    // could not be read back.
    Put(out, proof.hashes.size(), 1);
    for (const TreeHash& hash : proof.hashes)
        out.insert(out.end(), hash.begin(), hash.end());
    Put(out, proof.checkpoint.size(), 2);
    out.insert(out.end(), proof.checkpoint.begin(), proof.checkpoint.end());
    return out;
}
