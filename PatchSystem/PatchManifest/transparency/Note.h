// Signed notes, the text form in which a release log publishes its checkpoints: a text ending in a
// newline, a blank line, then signature lines "— <key name> <base64(key id || signature)>". Keys
// are given as verifier keys, "<name>+<key id in hexadecimal>+<base64(type || public key)>"; this
// reads Ed25519 keys (type 1). A checkpoint is a note whose text is the log's origin, its tree
// size in decimal and its root hash in base64. Pure functions over bounded text: nothing reads
// past what it is given.
#pragma once

#include "Merkle.h"

#include "../../Framework/Signature.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The most bytes of a note this reads, and the most signature lines it takes.
inline constexpr size_t NOTE_BYTES_MAX = 16 * 1024;
inline constexpr size_t NOTE_SIGNATURES_MAX = 100;
inline constexpr uint8_t NOTE_ED25519 = 0x01;
// A witness's timestamped Ed25519 cosignature of a checkpoint.
inline constexpr uint8_t NOTE_COSIGNATURE = 0x04;

// A key name: non-empty, valid UTF-8, without spaces or "+".
bool IsKeyName(std::string_view name);

// The key id of a key: the first four bytes, big-endian, of SHA-256(name || 0x0A || type || key).
std::optional<uint32_t> NoteKeyId(std::string_view name, uint8_t type, std::span<const uint8_t> key);

struct NoteVerifierKey {
    std::string name;
    uint32_t id = 0;
    fw::Ed25519Key key{};
    uint8_t type = NOTE_ED25519; // or NOTE_COSIGNATURE

    bool operator==(const NoteVerifierKey&) const = default;
};

// Whether two keys are one signer: the same type and public key, whatever their names (a note's
// signature line names its key, so a relabelled signature must never count as a second signer).
bool SameWitness(const NoteVerifierKey& a, const NoteVerifierKey& b);

// Reads a verifier key of `type` (an Ed25519 signer's, or a witness's); nothing, with the reason
// in `error`, when the text is not one or its key id is not the key's own.
std::optional<NoteVerifierKey> ParseVerifierKey(std::string_view text, std::string& error,
                                                uint8_t type = NOTE_ED25519);
// The verifier key's text.
std::string VerifierKeyText(const NoteVerifierKey& key);

struct NoteSignature {
    std::string name;
    uint32_t id = 0;
    std::vector<uint8_t> signature; // what follows the key id
};

struct Note {
    std::string text; // the signed text, with its final newline
    std::vector<NoteSignature> signatures;
};

// Reads a signed note: valid UTF-8, no control characters but newlines, the text separated from
// the signatures by the last blank line, each signature line well formed. Nothing, with the
// reason in `error`, otherwise.
std::optional<Note> ParseNote(std::string_view bytes, std::string& error);

// Whether `note` carries a valid signature by `key`. Signatures by other keys are ignored; a
// signature that names this key (its name and id) and does not verify fails the note.
bool VerifyNote(const Note& note, const NoteVerifierKey& key, std::string& error);

struct Checkpoint {
    std::string origin;
    uint64_t size = 0;
    TreeHash root{};
};

// Reads a checkpoint's text: the origin, the tree size (decimal, no leading zeroes), the root
// hash (base64 of 32 bytes), then optional non-empty extension lines.
std::optional<Checkpoint> ParseCheckpoint(std::string_view text, std::string& error);
// A checkpoint's text, as a log signs it.
std::string CheckpointText(const Checkpoint& checkpoint);

// What a witness signs when it cosigns the checkpoint `text` at `time` (seconds since 1970 UTC):
// "cosignature/v1", a "time" line, then the checkpoint's text.
std::string CosignedMessage(std::string_view text, uint64_t time);

// The time of a valid cosignature by the witness `key` on `note`: a signature line naming the
// witness (its name and key id) whose 8-byte big-endian time and Ed25519 signature verify over
// CosignedMessage. Nothing when there is none; a line of another key is ignored.
std::optional<uint64_t> VerifyCosignature(const Note& note, const NoteVerifierKey& key);

