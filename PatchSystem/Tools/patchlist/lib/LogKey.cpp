// The release log's key files, and notes signed with them.
#include "LogKey.h"

#include "Output.h"
#include "Pkcs11Uri.h"
#include "TokenKey.h"

#include "../../../PatchManifest/Base64.h"
#include "../../../PatchManifest/digest/HexText.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// Makes, stores and loads the Ed25519 keys that sign notes, and writes the signature lines. A
// LogSigner signs either with the seed from a key file or through an open token; SignedBy makes
// that choice for both SignNote and CosignatureLine. LogKeyText and LoadLogKey write and read the
// same text, prefix+name+id+Base64, so a change to one needs the same change in the other. The
// prefix contains "+" itself and is therefore cut off before the fields are split.
constexpr std::string_view PRIVATE_PREFIX = "PRIVATE+KEY+";

std::string KeyIdHex(uint32_t id)
{
    // Highest byte first, with leading zeros kept, so the id is 4 bytes of hex whatever its value;
    // LoadLogKey puts it together in the same order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                              static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return HexText(bytes);
}

// One line of text from a small file, without its line end.
bool ReadLine(const fs::path& path, std::string& line, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, 4096, bytes, error))
        return false;
    line.assign(bytes.begin(), bytes.end());
    // The buffer may hold a private key, so it is cleared once the text is copied out.
    std::fill(bytes.begin(), bytes.end(), 0);
    // Only line ends at the very end are dropped. Line breaks inside the text stay, and
    // LogOriginIn relies on finding them.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

// The Ed25519 signature of `message` by `signer`, wherever its key is.
std::optional<fw::Ed25519Signature> SignedBy(const LogSigner& signer, const std::string& message)
{
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    std::string error;
    const auto signature = signer.token ? signer.token->Sign(bytes, error) : fw::SignEd25519(signer.seed, bytes);
    // Only a token's failure prints a line here; a seed that cannot sign just gives nothing, which
    // the caller must report.
    if (signer.token && !signature)
        Fail(error);
    // A token's signature is checked like a file key's: a key that signs for nobody is caught here.
    if (!signature || !fw::VerifyEd25519(signer.verifier.key, bytes, *signature))
        return std::nullopt;
    return signature;
}

} // namespace

std::optional<LogSigner> NewLogKey(const std::string& origin, std::string& error, uint8_t type)
{
    // A "+" in the name would shift the fields when LoadLogKey splits the key text.
    if (!IsKeyName(origin)) {
        error = "\"" + origin + "\" cannot name a log: it must be UTF-8 without spaces or \"+\"";
        return std::nullopt;
    }
    const auto seed = fw::GenerateEd25519Seed();
    const auto key = seed ? fw::Ed25519PublicKey(*seed) : std::nullopt;
    // Each step runs only if the one before it gave a value, so the single test of `id` below
    // covers the seed and the public key too.
    const auto id = key ? NoteKeyId(origin, type, *key) : std::nullopt;
    if (!id) {
        error = "the platform could not make an Ed25519 key";
        return std::nullopt;
    }
    return LogSigner{{origin, *id, *key, type}, *seed, nullptr};
}

std::string LogKeyText(const LogSigner& signer)
{
    // The type byte and the 32-byte seed make the 33 bytes that LoadLogKey asks for. A token's
    // signer has no seed filled in, so this text is of use only for keys held as a seed.
    std::vector<uint8_t> bytes{signer.verifier.type};
    bytes.insert(bytes.end(), signer.seed.begin(), signer.seed.end());
    std::string text = std::string(PRIVATE_PREFIX) + signer.verifier.name + "+" + KeyIdHex(signer.verifier.id) + "+" +
                       Base64(bytes) + "\n";
    std::fill(bytes.begin(), bytes.end(), 0);
    return text;
}

std::optional<LogSigner> LoadLogKey(const fs::path& path, std::string& error, uint8_t type, const std::string& tokenName)
{
    // The path may be a token's URI instead of a file. The token gives only the public key, so the
    // name comes from `tokenName` and the id is computed; for a key file `tokenName` is ignored.
    if (IsTokenUri(ShowPath(path))) {
        LogSigner signer;
        if (!(signer.token = TokenKey::Open(ShowPath(path), TokenKeyType::Ed25519, error)))
            return std::nullopt;
        if (!IsKeyName(tokenName)) {
            error = tokenName.empty() ? "the name its signatures carry is not known"
                                      : "\"" + tokenName + "\" cannot name a key: it must be UTF-8 without spaces or \"+\"";
            return std::nullopt;
        }
        std::copy(signer.token->PublicKey().begin(), signer.token->PublicKey().end(), signer.verifier.key.begin());
        signer.verifier.name = tokenName;
        signer.verifier.type = type;
        const auto id = NoteKeyId(tokenName, type, signer.verifier.key);
        if (!id) {
            error = "the key id cannot be computed";
            return std::nullopt;
        }
        signer.verifier.id = *id;
        return signer;
    }
    std::string line;
    if (!ReadLine(path, line, error))
        return std::nullopt;
    // Set ahead of the parsing, so that each plain return below already carries this reason; it is
    // cleared on success.
    error = ShowPath(path) + (type == NOTE_ED25519
                                  ? ": not a release log key (PRIVATE+KEY+origin+id+key; make one with patchlist keygen --log)"
                                  : ": not a witness key (PRIVATE+KEY+name+id+key; make one with patchlist keygen --witness)");
    const auto wipe = [&] { std::fill(line.begin(), line.end(), '\0'); };
    if (!line.starts_with(PRIVATE_PREFIX)) {
        wipe();
        return std::nullopt;
    }
    const std::string rest = line.substr(PRIVATE_PREFIX.size());
    wipe();
    const size_t first = rest.find('+');
    // Only the first two "+" separate fields, since Base64 may contain more. In "abc+01020304+x+y"
    // they are at 3 and 12: the name is "abc", the id "01020304" and the key part "x+y". Without a
    // first "+", `second` is npos as well.
    const size_t second = first == std::string::npos ? first : rest.find('+', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    auto bytes = FromBase64(std::string_view(rest).substr(second + 1));
    LogSigner signer;
    signer.verifier.name = rest.substr(0, first);
    const auto id = FromHexText(std::string_view(rest).substr(first + 1, second - first - 1));
    // The leading type byte must be the one asked for, so a witness key is not accepted where a
    // log key is wanted, or the other way round.
    const bool fits = bytes && bytes->size() == 33 && (*bytes)[0] == type && id && id->size() == 4;
    if (fits)
        std::copy(bytes->begin() + 1, bytes->end(), signer.seed.begin());
    if (bytes)
        std::fill(bytes->begin(), bytes->end(), 0);
    // The public key is derived from the seed, as the file does not store it.
    const auto key = fits ? fw::Ed25519PublicKey(signer.seed) : std::nullopt;
    if (!key || !IsKeyName(signer.verifier.name))
        return std::nullopt;
    signer.verifier.key = *key;
    signer.verifier.type = type;
    signer.verifier.id = static_cast<uint32_t>((*id)[0]) << 24 | (*id)[1] << 16 | (*id)[2] << 8 | (*id)[3];
    // The id depends on name, type and key, so recomputing it catches a file in which one of them
    // was changed or damaged.
    if (NoteKeyId(signer.verifier.name, type, *key) != signer.verifier.id) {
        error = ShowPath(path) + ": the key id is not the key's own";
        return std::nullopt;
    }
    error.clear();
    return signer;
}

bool LoadVerifierKey(const fs::path& path, NoteVerifierKey& key, uint8_t type)
{
    std::string line, error;
    if (!ReadLine(path, line, error)) {
        Fail(error);
        return false;
    }
    // `key` is written only after a successful parse. Failures are printed here, whereas
    // LoadLogKey hands its reason back in `error`.
    const auto parsed = ParseVerifierKey(line, error, type);
    if (!parsed) {
        Fail(ShowPath(path) + ": " + error +
             (type == NOTE_ED25519 ? " (a release log's verifier key: origin+id+key)" : " (a witness's verifier key)"));
        return false;
    }
    key = *parsed;
    return true;
}

std::string LogOriginIn(const fs::path& directory)
{
    std::string line, error;
    if (!ReadLine(directory / "checkpoint", line, error))
        return {};
    // The origin is the checkpoint's first line: "abc\n5\n..." gives "abc", and text with no line
    // break is returned whole. An unreadable checkpoint gives an empty string and no failure line.
    return line.substr(0, line.find('\n'));
}

std::optional<std::string> SignNote(const std::string& text, const LogSigner& signer)
{
    const auto signature = SignedBy(signer, text);
    if (!signature)
        return std::nullopt;
    const uint32_t id = signer.verifier.id;
    std::vector<uint8_t> bytes{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    bytes.insert(bytes.end(), signature->begin(), signature->end());
    // The signature covers `text` alone. `text` has to end with its own line break, so that the
    // one added here leaves an empty line before the signature line, which starts with an em dash
    // in UTF-8. The Base64 part holds the 4 id bytes and the 64 signature bytes, 68 in all.
    return text + "\n\xE2\x80\x94 " + signer.verifier.name + " " + Base64(bytes) + "\n";
}

std::optional<std::string> CosignatureLine(const std::string& text, uint64_t time, const LogSigner& signer)
{
    // The time is part of the signed message, so the time written into the line below cannot be
    // altered without breaking the signature.
    const auto signature = SignedBy(signer, CosignedMessage(text, time));
    if (!signature)
        return std::nullopt;
    const uint32_t id = signer.verifier.id;
    std::vector<uint8_t> bytes{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    // Eight bytes, highest first: time 258 becomes 00 00 00 00 00 00 01 02. With the id before it
    // and the signature after it the blob is 4 + 8 + 64 = 76 bytes.
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(time >> shift));
    bytes.insert(bytes.end(), signature->begin(), signature->end());
    // Unlike SignNote, this returns the signature line alone, for the caller to add to a note.
    return "\xE2\x80\x94 " + signer.verifier.name + " " + Base64(bytes) + "\n";
}
