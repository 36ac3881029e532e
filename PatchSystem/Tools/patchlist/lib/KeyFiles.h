// The publisher's ECDSA P-256 key files, in the formats OpenSSL reads and writes, and signatures
// made with them.
#pragma once

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/ListTrailer.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The public key in a PEM file; nothing, with the reason in `error`, when it cannot be used.
std::optional<fw::P256Point> LoadPublicKey(const std::filesystem::path& pub, std::string& error);

// Every key of `pubs`; false after a failure line.
bool LoadPublicKeys(const std::vector<std::filesystem::path>& pubs, std::vector<fw::P256Point>& points);

class TokenKey;

// A release, refresh or root key: the pair in a key file, or a key that stays in its token.
struct SigningKey {
    fw::P256Point point{};
    std::optional<fw::P256KeyPair> pair;
    std::shared_ptr<TokenKey> token;
};

// The private key in a PEM file, or in a token for a pkcs11: URI; nothing, with the reason in
// `error`, when it cannot be used.
std::optional<SigningKey> LoadPrivateKey(const std::filesystem::path& key, std::string& error);

// The failure to load `key`: its line printed; exit code 2 for a token key (its driver, token, PIN
// or object as given cannot be used), 1 for a key file.
int KeyLoadFailure(const std::filesystem::path& key, const std::string& error);

// The DER signature of `bytes` by `key`, checked against the key's own public point.
bool SignBytes(const SigningKey& key, std::span<const uint8_t> bytes, std::vector<uint8_t>& signature,
               std::string& error);

// The key id in hexadecimal, as show, verify and the launcher's log print it.
std::string KeyIdText(const KeyId& id);

// The signature file that belongs beside a file signed detached: "<file>.sig".
std::filesystem::path SignaturePath(const std::filesystem::path& manifest);
