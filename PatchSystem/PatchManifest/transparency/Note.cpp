// Signed notes, verifier keys and checkpoints.
#include "Note.h"

#include "../Base64.h"
#include "../digest/HexText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// The literal is spelled in bytes, so matching does not depend on the source file's encoding. Its
// size is four, three bytes for the dash and one for the space, and ParseNote strips exactly that
// many.
constexpr std::string_view SIGNATURE_START = "\xE2\x80\x94 "; // an em dash, then a space

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view text)
{
    // Each turn decodes one character and moves on by its length. For E2 80 94 the first byte
    // gives length 3, the mask 0x7f >> 3 keeps the value 2, and the two following bytes make 0x80
    // and then 0x2014.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        // The leading bits give the length. A continuation byte standing first, or a byte from
        // 0xF8 up, matches no pattern and gets 0, which is refused below.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t point = length == 1 ? c : c & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3f);
        }
        // The least code point that needs each length, indexed by length. C0 80 decodes to 0,
        // below the 0x80 that two bytes must reach, so it is refused as overlong.
        static const uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < LEAST[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// The Unicode spaces that a key name may not hold, in UTF-8.
bool HoldsSpace(std::string_view name)
{
    // A plain byte search is enough because IsKeyName has already found the name to be valid
    // UTF-8, where one character's bytes cannot match across two others.
    for (const std::string_view space : {" ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                         "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (name.find(space) != std::string_view::npos)
            return true;
    for (uint8_t last = 0x80; last <= 0x8a; ++last) // U+2000 to U+200A
        if (name.find(std::string("\xE2\x80") + static_cast<char>(last)) != std::string_view::npos)
            return true;
    return false;
}

// A key id is carried as four bytes, big-endian.
uint32_t KeyIdFrom(const uint8_t* bytes)
{
    // The first byte is widened before its shift: as a promoted int, a value of 0x80 or more
    // shifted by 24 would not fit. The other shifts stay within an int.
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// Takes only the one canonical spelling of a number: "0" passes, while "", "007", "+7" and "7 " do
// not. A value beyond 64 bits makes from_chars report an error, so it is refused and not wrapped.
bool ParseDecimal(std::string_view text, uint64_t& value)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

} // namespace

bool IsKeyName(std::string_view name)
{
    // The order matters: HoldsSpace relies on the UTF-8 check before it. Refusing "+" lets
    // ParseVerifierKey end the name at the first "+", and refusing spaces lets ParseNote end it at
    // the first space.
    return !name.empty() && IsUtf8(name) && name.find('+') == std::string_view::npos && !HoldsSpace(name);
}

std::optional<uint32_t> NoteKeyId(std::string_view name, uint8_t type, std::span<const uint8_t> key)
{
    // The newline and the type byte are hashed between name and key, so the same public key under
    // another name or type gets another id.
    fw::CSha256 hash;
    hash.Update(name.data(), name.size());
    const uint8_t separator[2] = {'\n', type};
    hash.Update(separator, 2);
    hash.Update(key.data(), key.size());
    const auto digest = hash.Final();
    if (!digest)
        return std::nullopt;
    return KeyIdFrom(digest->data());
}

std::optional<NoteVerifierKey> ParseVerifierKey(std::string_view text, std::string& error, uint8_t type)
{
    // The general reason is set first and stands for the early returns; later checks replace it
    // with a closer one, and success clears it.
    error = "not a verifier key (name+id+key)";
    const size_t first = text.find('+');
    // Only the first two "+" are separators. Base64 text may hold "+" itself, so everything after
    // the second is taken as the key.
    const size_t second = first == std::string_view::npos ? first : text.find('+', first + 1);
    // The distance of 9 is the "+" and the eight hexadecimal digits of a four-byte id.
    if (second == std::string_view::npos || second - first != 9)
        return std::nullopt;
    NoteVerifierKey key;
    key.name = std::string(text.substr(0, first));
    const auto id = FromHexText(text.substr(first + 1, 8));
    const auto bytes = FromBase64(text.substr(second + 1));
    if (!IsKeyName(key.name) || !id || !bytes)
        return std::nullopt;
    key.id = KeyIdFrom(id->data());
    // The decoded bytes are the type and then the key, so their count must be one more than the
    // key's size. This is checked before the copy into the fixed array below.
    if (bytes->size() != 1 + key.key.size() || (*bytes)[0] != type) {
        error = type == NOTE_ED25519 ? "not an Ed25519 verifier key" : "not a witness's verifier key (type 4)";
        return std::nullopt;
    }
    key.type = type;
    std::copy(bytes->begin() + 1, bytes->end(), key.key.begin());
    // Compares an optional with a number: when the platform cannot hash, the left side is empty
    // and so unequal, and the key is refused.
    if (NoteKeyId(key.name, type, key.key) != key.id) {
        error = "its key id is not the key's own";
        return std::nullopt;
    }
    error.clear();
    return key;
}

// Writes the form that ParseVerifierKey reads. The id is written as it stands in the key and is
// not computed again, so a caller who fills in a key must set it from NoteKeyId.
std::string VerifierKeyText(const NoteVerifierKey& key)
{
    const uint8_t id[4] = {static_cast<uint8_t>(key.id >> 24), static_cast<uint8_t>(key.id >> 16),
                           static_cast<uint8_t>(key.id >> 8), static_cast<uint8_t>(key.id)};
    std::vector<uint8_t> bytes{key.type};
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return key.name + "+" + HexText(id) + "+" + Base64(bytes);
}

std::optional<Note> ParseNote(std::string_view bytes, std::string& error)
{
    const auto refuse = [&](const char* why) {
        error = why;
        return std::nullopt;
    };
    if (bytes.size() > NOTE_BYTES_MAX)
        return refuse("longer than a note may be");
    if (!IsUtf8(bytes))
        return refuse("not UTF-8 text");
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there, and
    // would pass for control characters.
    for (const char c : bytes)
        if (static_cast<uint8_t>(c) < 0x20 && c != '\n')
            return refuse("a control character in the note");
    // The last blank line is the border, so the signed text may hold blank lines of its own. A
    // note that ends in a blank line leaves no signature lines and is refused below.
    const size_t split = bytes.rfind("\n\n");
    if (split == std::string_view::npos)
        return refuse("no blank line before the signatures");
    Note note;
    // Keeps the first of the two newlines, since it belongs to the signed text; the second is only
    // the separator. Dropping or adding one would make the signatures fail.
    note.text = std::string(bytes.substr(0, split + 1));
    std::string_view lines = bytes.substr(split + 2);
    if (lines.empty() || lines.back() != '\n')
        return refuse("no signature lines, or a last line without its newline");
    while (!lines.empty()) {
        // A newline is found on each turn: the lines were checked to end in one, and each turn
        // removes whole lines only.
        const size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end + 1);
        if (note.signatures.size() == NOTE_SIGNATURES_MAX)
            return refuse("more signature lines than a note may carry");
        if (!line.starts_with(SIGNATURE_START))
            return refuse("a signature line that does not start with an em dash and a space");
        line.remove_prefix(SIGNATURE_START.size());
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return refuse("a signature line without its signature");
        NoteSignature signature;
        signature.name = std::string(line.substr(0, space));
        const auto decoded = FromBase64(line.substr(space + 1));
        // Five bytes are the least: four of key id and one of signature. The signature's proper
        // length depends on its key's type, so it is left to VerifyNote and VerifyCosignature.
        if (!IsKeyName(signature.name) || !decoded || decoded->size() < 5)
            return refuse("a malformed signature line");
        signature.id = KeyIdFrom(decoded->data());
        signature.signature.assign(decoded->begin() + 4, decoded->end());
        note.signatures.push_back(std::move(signature));
    }
    error.clear();
    return note;
}

bool SameWitness(const NoteVerifierKey& a, const NoteVerifierKey& b)
{
    return a.type == b.type && a.key == b.key;
}

std::string CosignedMessage(std::string_view text, uint64_t time)
{
    // The text already ends in its newline, so none is added. The time is part of what is signed,
    // so changing it in the signature line breaks the signature.
    return "cosignature/v1\ntime " + std::to_string(time) + "\n" + std::string(text);
}

std::optional<uint64_t> VerifyCosignature(const Note& note, const NoteVerifierKey& key)
{
    if (key.type != NOTE_COSIGNATURE)
        return std::nullopt;
    // Unlike in VerifyNote, a line that names the key and fails is passed over, and a later line
    // may still verify. The time returned is that of the first line that does.
    for (const NoteSignature& signature : note.signatures) {
        // A cosignature is 8 bytes of time and 64 of Ed25519 signature. ParseNote has already
        // taken the key id off the front.
        if (signature.name != key.name || signature.id != key.id || signature.signature.size() != 8 + 64)
            continue;
        // Builds the time from its most significant byte down: bytes ending in 01 02 after six
        // zeroes give 1 * 256 + 2 = 258.
        uint64_t time = 0;
        for (size_t i = 0; i < 8; ++i)
            time = time << 8 | signature.signature[i];
        // A time past the signed 64-bit range is skipped, so a caller can hold any returned time
        // in an int64_t.
        if (time > static_cast<uint64_t>(INT64_MAX))
            continue;
        fw::Ed25519Signature bytes{};
        std::copy(signature.signature.begin() + 8, signature.signature.end(), bytes.begin());
        const std::string message = CosignedMessage(note.text, time);
        if (fw::VerifyEd25519(key.key,
                              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
                              bytes))
            return time;
    }
    return std::nullopt;
}

bool VerifyNote(const Note& note, const NoteVerifierKey& key, std::string& error)
{
    // The bytes verified are the note's text as received, not a text written again from a parsed
    // checkpoint, which would lack any extension lines.
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(note.text.data()), note.text.size());
    for (const NoteSignature& signature : note.signatures) {
        if (signature.name != key.name || signature.id != key.id)
            continue; // another key's: ignored
        // A signature that names this key decides: it verifies, or the note is refused.
        fw::Ed25519Signature bytes{};
        // The length is compared before the copy, as the target is a fixed array. A wrong length
        // counts as a failed signature, not as another key's line.
        const bool fits = signature.signature.size() == bytes.size();
        if (fits)
            std::copy(signature.signature.begin(), signature.signature.end(), bytes.begin());
        if (!fits || !fw::VerifyEd25519(key.key, text, bytes)) {
            error = "the signature by " + key.name + " does not verify";
            return false;
        }
        error.clear();
        return true;
    }
    error = "no signature by " + key.name;
    return false;
}

std::optional<Checkpoint> ParseCheckpoint(std::string_view text, std::string& error)
{
    error = "not a checkpoint (origin, tree size, root hash)";
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::vector<std::string_view> lines;
    // The text ends in a newline, so each find succeeds and every line, the last included, is
    // taken without it.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.size() < 3)
        return std::nullopt;
    // Covers the extension lines as well as the first three. Extension lines are checked for this
    // alone and are not kept in the Checkpoint.
    for (const std::string_view line : lines)
        if (line.empty())
            return std::nullopt;
    Checkpoint checkpoint;
    checkpoint.origin = std::string(lines[0]);
    const auto root = FromBase64(lines[2]);
    if (!ParseDecimal(lines[1], checkpoint.size) || !root || root->size() != checkpoint.root.size())
        return std::nullopt;
    std::copy(root->begin(), root->end(), checkpoint.root.begin());
    error.clear();
    return checkpoint;
}

std::string CheckpointText(const Checkpoint& checkpoint)
{
    // Writes the three fixed lines only. A checkpoint read with extension lines does not come back
    // as the same text.
    return checkpoint.origin + "\n" + std::to_string(checkpoint.size) + "\n" + Base64(checkpoint.root) + "\n";
}
