// The check of a list's key set against the root keys a launcher is built with: at least
// `threshold` distinct root keys must have signed its statement, each key counted once however
// many signatures name it. Only a VerifiedKeySet, which only VerifyKeySet makes, gives the keys a
// list is then checked with.
#pragma once

#include "ListVerifier.h"

#include "../KeySet.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

enum class KeySetRefusal {
    None,
    Missing,        // the list carries no key set (or no signature block to find one by)
    Malformed,      // the key set does not hold together
    BelowThreshold, // fewer distinct root keys than the threshold signed it
};

struct KeySetVerdict;

class VerifiedKeySet {
public:
    const KeySet& Set() const { return set_; }
    // The keys the list is checked with: the key set's release keys, threshold and refresh keys,
    // its log key and witnesses (each, when it names none: the build's).
    ListKeys Keys(const ListKeys& build) const
    {
        return {set_.release,
                set_.threshold,
                set_.refresh,
                set_.log ? set_.log : build.log,
                set_.witnesses.empty() ? build.witnesses : WitnessQuorum{set_.witnesses, set_.witnessThreshold},
                build.freshnessFollows,
                build.logProofFollows};
    }
    // The distinct root keys whose signatures counted.
    const std::vector<KeyId>& RootSigners() const { return rootSigners_; }
    // The SHA-256 of the statement the root keys signed: which key set this is, whatever
    // signatures it carries.
    const fw::Sha256Digest& StatementDigest() const { return statementDigest_; }

private:
    friend KeySetVerdict VerifyKeySet(std::span<const uint8_t>, std::span<const fw::P256Point>, size_t);
    VerifiedKeySet() = default;

    KeySet set_;
    std::vector<KeyId> rootSigners_;
    fw::Sha256Digest statementDigest_{};
};

struct KeySetVerdict {
    KeySetRefusal refusal = KeySetRefusal::Missing;
    std::string detail;                  // why, for the tools and the log
    std::optional<VerifiedKeySet> keySet; // only when refusal is None
    size_t rootKeysCounted = 0;
};

// Checks the key set carried by the whole list `bytes` against `rootKeys`, `threshold` of them
// (0 counts as 1). Nothing else of the list is read.
KeySetVerdict VerifyKeySet(std::span<const uint8_t> bytes, std::span<const fw::P256Point> rootKeys, size_t threshold);

// Which of `keys` signed the key set of the list `bytes`, each once; nothing when there is none.
std::vector<size_t> RootSignersAmong(std::span<const uint8_t> bytes, std::span<const fw::P256Point> keys);
