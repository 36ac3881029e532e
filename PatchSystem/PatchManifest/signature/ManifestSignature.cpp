// Checking a manifest's signature against the trusted keys.
#include "ManifestSignature.h"

#include "KeyFormats.h"

bool IsSignedByAny(ByteView data, ByteView signature, std::span<const fw::P256Point> keys)
{
    fw::P256Signature parsed;
    if (keys.empty() || !ParseSignatureDer(signature, parsed))
        return false;
    const auto digest = fw::Sha256(data);
    if (!digest)
        return false;
    for (const fw::P256Point& key : keys)
        if (fw::VerifyP256(key, *digest, parsed))
            return true;
    return false;
}
