// The publisher's signature on a manifest: ECDSA P-256 over the SHA-256 of the manifest's exact
// bytes, in DER, as "openssl dgst -sha256 -sign" writes it.
#pragma once

#include "Der.h"

#include "../../Framework/Signature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The most that a signature file holds; anything longer is not a signature of ours.
inline constexpr uint32_t SIGNATURE_MAX_BYTES = 4096;

// True only when `signature` is a well-formed DER signature of `data` that one of `keys` made.
// Any malformed signature, and an empty key list, give false.
bool IsSignedByAny(ByteView data, ByteView signature, std::span<const fw::P256Point> keys);

// Which of `keys` made `signature` of `data` (its index); nothing when none did or the signature
// is malformed.
std::optional<size_t> SignerOf(ByteView data, ByteView signature, std::span<const fw::P256Point> keys);
