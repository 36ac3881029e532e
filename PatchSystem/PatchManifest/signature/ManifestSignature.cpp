// Checking a manifest's signature against the trusted keys.
#include "ManifestSignature.h"

#include "KeyFormats.h"

// Parses the DER signature and hashes the data once, then tries the keys in order and gives the
// first that verifies; a key listed twice is therefore reported at its lower index.
std::optional<size_t> SignerOf(ByteView data, ByteView signature, std::span<const fw::P256Point> keys)
{
    fw::P256Signature parsed;
    if (keys.empty() || !ParseSignatureDer(signature, parsed))
        return std::nullopt;
    const auto digest = fw::Sha256(data);
    if (!digest)
        return std::nullopt;
    for (size_t i = 0; i < keys.size(); ++i)
        if (fw::VerifyP256(keys[i], *digest, parsed))
            return i;
    return std::nullopt;
}

bool IsSignedByAny(ByteView data, ByteView signature, std::span<const fw::P256Point> keys)
{
    return SignerOf(data, signature, keys).has_value();
}
