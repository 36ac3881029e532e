// Counting signers the way every signed part of a list is counted: by the key itself, each
// distinct key once, however many signatures name it or however often it is given.
#pragma once

#include "../ListTrailer.h"

#include "../../Framework/Signature.h"

#include <cstddef>
#include <span>
#include <vector>

// Each distinct key once, in the order first given.
std::vector<fw::P256Point> Distinct(std::span<const fw::P256Point> keys);

// A signature as found in a list: the key id it names and its DER bytes.
struct NamedSignature {
    const KeyId* key;
    const std::vector<uint8_t>* der;
};

// The indexes into `keys` of the keys (at most `enough` of them) for which one of `signatures`
// names the key's id and is a valid signature of `digest` by it, in the order of `keys`.
std::vector<size_t> ValidSigners(std::span<const fw::P256Point> keys, const std::vector<NamedSignature>& signatures,
                                 const fw::Sha256Digest& digest, size_t enough);
