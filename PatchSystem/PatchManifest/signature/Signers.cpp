// Counting the keys that signed.
#include "Signers.h"

#include "KeyFormats.h"
#include "ListVerifier.h"

#include <algorithm>

// Reduces a key list to its distinct keys and finds which keys signed a digest. ValidSigners walks
// the keys rather than the signatures, so several signatures by one key count once; a key given
// twice would still count twice, so a caller that counts towards a threshold must pass the keys
// through Distinct first.
std::vector<fw::P256Point> Distinct(std::span<const fw::P256Point> keys)
{
    std::vector<fw::P256Point> distinct;
    for (const fw::P256Point& key : keys)
        if (std::find(distinct.begin(), distinct.end(), key) == distinct.end())
            distinct.push_back(key);
    return distinct;
}

std::vector<size_t> ValidSigners(std::span<const fw::P256Point> keys, const std::vector<NamedSignature>& signatures,
                                 const fw::Sha256Digest& digest, size_t enough)
{
    std::vector<size_t> signers;
    for (size_t i = 0; i < keys.size() && signers.size() < enough; ++i) {
        const auto id = KeyIdOf(keys[i]);
        if (!id)
            continue;
        for (const NamedSignature& signature : signatures) {
            fw::P256Signature parsed;
            // The id is compared first, so signatures naming other keys are neither parsed nor
            // verified. A malformed or invalid one is passed over, and a later one naming the same
            // key can still count.
            if (*signature.key == *id && ParseSignatureDer(*signature.der, parsed) &&
                fw::VerifyP256(keys[i], digest, parsed)) {
                signers.push_back(i);
                break;
            }
        }
    }
    return signers;
}
