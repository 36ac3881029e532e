// A release log's Ed25519 key in the signed-note text form: the private key file
// "PRIVATE+KEY+<name>+<key id>+<base64(1 || seed)>" and the verifier key "<name>+<key id>+<base64(1 ||
// public key)>". The name is the log's origin.
#pragma once

#include "../../../PatchManifest/transparency/Note.h"

#include <filesystem>
#include <optional>
#include <string>

struct LogSigner {
    NoteVerifierKey verifier;
    fw::Ed25519Seed seed{};
};

// A new key for the log `origin`; nothing, with the reason in `error`.
std::optional<LogSigner> NewLogKey(const std::string& origin, std::string& error);
// The private key file's text, and the key read back from it.
std::string LogKeyText(const LogSigner& signer);
std::optional<LogSigner> LoadLogKey(const std::filesystem::path& path, std::string& error);
// A verifier key file (one line); false after a failure line.
bool LoadVerifierKey(const std::filesystem::path& path, NoteVerifierKey& key);

// `text` signed by `signer`: the text, a blank line and the signature line. Nothing when the
// platform cannot sign.
std::optional<std::string> SignNote(const std::string& text, const LogSigner& signer);
