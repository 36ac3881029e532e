// Signatures of the framework stand-in: SHA-256, ECDSA on curve P-256 and Ed25519 checks, over the
// platform's own cryptography (for Ed25519 on Windows, whose CNG has none, the built-in Monocypher). Keys, digests and signatures cross this interface as raw big-endian numbers; the
// encodings that files use (DER, PEM) are read and written by portable code.
// Portable interface; bodies in win32/Signature.cpp (CNG) and posix/Signature.cpp (libcrypto).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace fw {

using Sha256Digest = std::array<uint8_t, 32>;
// A public key: the curve point's X then Y, 32 bytes each.
using P256Point = std::array<uint8_t, 64>;
// A signature: r then s, 32 bytes each.
using P256Signature = std::array<uint8_t, 64>;

struct P256KeyPair {
    std::array<uint8_t, 32> secret; // the private scalar d
    P256Point point;                // d times the curve's base point
};

// The SHA-256 of `data`; nothing when the platform cannot compute it.
std::optional<Sha256Digest> Sha256(std::span<const uint8_t> data);

// SHA-256 of data that arrives in pieces. Once the platform refuses a step, Final gives nothing.
class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* data, size_t size);
    // The digest of everything given; the object takes no more data afterwards.
    std::optional<Sha256Digest> Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True only when `signature` is a valid ECDSA signature of `digest` by `key`. A point that is
// not on the curve, or anything the platform refuses, gives false.
bool VerifyP256(const P256Point& key, const Sha256Digest& digest, const P256Signature& signature);

// An Ed25519 public key and signature, as RFC 8032 encodes them.
using Ed25519Key = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// True only when `signature` is a valid Ed25519 signature (RFC 8032, the pure variant) of
// `message` by `key`. A key that is not a point, a signature out of range, or anything the
// platform refuses gives false.
bool VerifyEd25519(const Ed25519Key& key, std::span<const uint8_t> message, const Ed25519Signature& signature);

// An Ed25519 private key, as RFC 8032 gives it: the 32-byte seed its key pair is derived from.
using Ed25519Seed = std::array<uint8_t, 32>;

// A new Ed25519 private key from the platform's random source; nothing when it gives none.
std::optional<Ed25519Seed> GenerateEd25519Seed();
// The public key of `seed`; nothing when the platform refuses it.
std::optional<Ed25519Key> Ed25519PublicKey(const Ed25519Seed& seed);
// The Ed25519 signature (RFC 8032, the pure variant) of `message` by `seed`.
std::optional<Ed25519Signature> SignEd25519(const Ed25519Seed& seed, std::span<const uint8_t> message);

// A new key pair from the platform's random source; nothing when the platform cannot make one.
std::optional<P256KeyPair> GenerateP256KeyPair();

// Signs `digest` with `key`; nothing when the platform refuses the key.
std::optional<P256Signature> SignP256(const P256KeyPair& key, const Sha256Digest& digest);

} // namespace fw
