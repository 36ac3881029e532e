// Signatures of the framework stand-in: SHA-256 and ECDSA on curve P-256, over the platform's own
// cryptography. Keys, digests and signatures cross this interface as raw big-endian numbers; the
// encodings that files use (DER, PEM) are read and written by portable code.
// Portable interface; bodies in win32/Signature.cpp (CNG) and posix/Signature.cpp (libcrypto).
#pragma once

#include <array>
#include <cstdint>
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

// True only when `signature` is a valid ECDSA signature of `digest` by `key`. A point that is
// not on the curve, or anything the platform refuses, gives false.
bool VerifyP256(const P256Point& key, const Sha256Digest& digest, const P256Signature& signature);

// A new key pair from the platform's random source; nothing when the platform cannot make one.
std::optional<P256KeyPair> GenerateP256KeyPair();

// Signs `digest` with `key`; nothing when the platform refuses the key.
std::optional<P256Signature> SignP256(const P256KeyPair& key, const Sha256Digest& digest);

} // namespace fw
