// Signing keys kept in a PKCS #11 token (a smart card, a USB key, an HSM, SoftHSM): found by their URI,
// used through the token's own driver, which is loaded at run time, and never read out of it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class TokenKeyType { P256, Ed25519 };

// The driver used where a key's URI names none: the one given here (--pkcs11-module), else
// PATCHLIST_PKCS11_MODULE, else p11-kit's proxy where it is installed.
void SetTokenModule(const std::filesystem::path& module);

class TokenKey {
public:
    // The private key of `type` that `uri` names, its token logged in with the PIN from the URI's
    // pin-source, PATCHLIST_PKCS11_PIN, or the terminal. Nothing, with one line in `error`, when
    // the driver, the token or the key cannot be had, the key is of another type, or the token
    // refuses the PIN (never tried twice: a token may lock after a few wrong PINs).
    static std::shared_ptr<TokenKey> Open(const std::string& uri, TokenKeyType type, std::string& error);
    // A new key pair of `type` made in the token `uri` names, labelled with its object= (and its
    // id=, or a random one): the private half sensitive and never extractable. Refused when the
    // token holds a key of that label already.
    static std::shared_ptr<TokenKey> Generate(const std::string& uri, TokenKeyType type, std::string& error);

    ~TokenKey();
    TokenKey(const TokenKey&) = delete;
    TokenKey& operator=(const TokenKey&) = delete;

    TokenKeyType Type() const { return type_; }
    // The public key: a P-256 point as X then Y (64 bytes), or an Ed25519 key (32 bytes).
    const std::vector<uint8_t>& PublicKey() const { return publicKey_; }
    // The token's signature, 64 bytes (r then s; or RFC 8032's): of the SHA-256 digest `message`
    // for P-256, of the message itself for Ed25519. Nothing, with the reason in `error`.
    std::optional<std::array<uint8_t, 64>> Sign(std::span<const uint8_t> message, std::string& error);

    struct Session;

private:
    TokenKey() = default;
    // The key of `session` (its `key` handle set), of `type`, with `publicKey`.
    static std::shared_ptr<TokenKey> Holding(std::unique_ptr<Session> session, TokenKeyType type,
                                             std::vector<uint8_t> publicKey);

    TokenKeyType type_ = TokenKeyType::P256;
    std::vector<uint8_t> publicKey_;
    std::unique_ptr<Session> session_;
    std::mutex signing_;
};
