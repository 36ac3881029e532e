// The portable half of the signature services. Portable code only.
#include "Signature.h"

namespace fw {

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> data)
{
    CSha256 hash;
    hash.Update(data.data(), data.size());
    return hash.Final();
}

} // namespace fw
