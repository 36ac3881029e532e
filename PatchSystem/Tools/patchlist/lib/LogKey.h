// A release log's Ed25519 key in the signed-note text form: the private key file
// "PRIVATE+KEY+<name>+<key id>+<base64(1 || seed)>" and the verifier key "<name>+<key id>+<base64(1 ||
// public key)>". The name is the log's origin. A witness's key is the same with the type 4.
#pragma once

#include "../../../PatchManifest/transparency/Note.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class TokenKey;

struct LogSigner {
    NoteVerifierKey verifier;
    fw::Ed25519Seed seed{};          // a key file's key
    std::shared_ptr<TokenKey> token; // or a key that stays in its token; the seed is then unused
};

// A new key for the log `origin` (or, of type NOTE_COSIGNATURE, the witness `origin`); nothing,
// with the reason in `error`.
std::optional<LogSigner> NewLogKey(const std::string& origin, std::string& error, uint8_t type = NOTE_ED25519);
// The private key file's text, and the key of `type` read back from it.
std::string LogKeyText(const LogSigner& signer);
// For a pkcs11: URI, the Ed25519 key in a token, its notes signed as `tokenName` (a key file names
// itself); the failure is then best reported with KeyLoadFailure.
std::optional<LogSigner> LoadLogKey(const std::filesystem::path& path, std::string& error,
                                    uint8_t type = NOTE_ED25519, const std::string& tokenName = {});
// The origin a log folder's checkpoint names (its first line), unchecked; empty when unreadable.
std::string LogOriginIn(const std::filesystem::path& directory);
// A verifier key file (one line) of `type`; false after a failure line.
bool LoadVerifierKey(const std::filesystem::path& path, NoteVerifierKey& key, uint8_t type = NOTE_ED25519);

// `text` signed by `signer`: the text, a blank line and the signature line. Nothing when the
// platform cannot sign.
std::optional<std::string> SignNote(const std::string& text, const LogSigner& signer);
// The witness `signer`'s cosignature line of the checkpoint text `text` at `time`.
std::optional<std::string> CosignatureLine(const std::string& text, uint64_t time, const LogSigner& signer);
