// The root keys' check of a list's key set.
#include "KeySetVerifier.h"

#include "Signers.h"

#include <algorithm>

namespace {

// The key set of `bytes`, parsed, and the statement its root signatures cover; or why there is none.
struct FoundKeySet {
    KeySetParse parsed;
    // A view, not a copy: the bytes given to KeySetIn must outlive it.
    std::span<const uint8_t> statement;
};

std::optional<FoundKeySet> KeySetIn(std::span<const uint8_t> bytes, KeySetRefusal& refusal, std::string& detail)
{
    const std::optional<SignedRegions> regions = LocateSignatures(bytes, detail);
    // Covers both returns that follow: an unreadable signature block and an absent key set are
    // each reported as Missing. It also stays set on success, so the caller has to overwrite it.
    refusal = KeySetRefusal::Missing;
    if (!regions)
        return std::nullopt;
    const std::span<const uint8_t> keySet = KeySetOf(bytes, *regions);
    if (keySet.empty()) {
        detail = "the list carries no key set";
        return std::nullopt;
    }
    KeySetParse parsed = ParseKeySet(keySet);
    if (!parsed.error.empty()) {
        refusal = KeySetRefusal::Malformed;
        detail = "malformed key set: " + parsed.error;
        return std::nullopt;
    }
    // Read out before parsed is moved from below. The root signatures cover only these first bytes
    // of the key set.
    const size_t statementEnd = parsed.statementEnd;
    return FoundKeySet{std::move(parsed), keySet.first(statementEnd)};
}

std::vector<size_t> RootSigners(const FoundKeySet& found, std::span<const fw::P256Point> keys, size_t enough)
{
    // A failed hash gives no signers, which VerifyKeySet then reports as BelowThreshold with 0
    // counted.
    const auto digest = fw::Sha256(KeySetMessage(found.statement));
    if (!digest)
        return {};
    std::vector<NamedSignature> named;
    for (const RootSignature& signature : found.parsed.signatures)
        named.push_back({&signature.key, &signature.der});
    return ValidSigners(keys, named, *digest, enough);
}

} // namespace

KeySetVerdict VerifyKeySet(std::span<const uint8_t> bytes, std::span<const fw::P256Point> rootKeys, size_t threshold)
{
    KeySetVerdict verdict;
    const std::optional<FoundKeySet> found = KeySetIn(bytes, verdict.refusal, verdict.detail);
    if (!found)
        return verdict;
    const KeySetParse& parsed = found->parsed;
    // A root key given twice must not count twice: with roots A, A, B, a threshold of 2 and a
    // signature by A alone, this leaves A, B and one signer, so the key set is refused.
    const std::vector<fw::P256Point> roots = Distinct(rootKeys);
    const size_t needed = std::max<size_t>(threshold, 1);
    // Asks for every signer instead of stopping at the threshold, because the verdict and the
    // VerifiedKeySet report all that counted.
    const std::vector<size_t> signers = RootSigners(*found, roots, roots.size());
    verdict.rootKeysCounted = signers.size();
    if (roots.empty() || signers.size() < needed) {
        verdict.refusal = KeySetRefusal::BelowThreshold;
        verdict.detail = "key set " + std::to_string(parsed.keySet.version) + " is signed by " +
                         std::to_string(signers.size()) + " of the root keys; " + std::to_string(needed) +
                         " are needed";
        return verdict;
    }
    const std::optional<fw::Sha256Digest> statementDigest = fw::Sha256(found->statement);
    if (!statementDigest) {
        verdict.refusal = KeySetRefusal::BelowThreshold;
        verdict.detail = "the platform could not hash the key set";
        return verdict;
    }
    VerifiedKeySet keySet;
    keySet.set_ = parsed.keySet;
    keySet.statementDigest_ = *statementDigest;
    // The signers are indexes into the deduplicated roots, not into rootKeys. An id that cannot be
    // hashed becomes all zeros, which keeps one entry per signer.
    for (const size_t i : signers)
        keySet.rootSigners_.push_back(KeyIdOf(roots[i]).value_or(KeyId{}));
    verdict.refusal = KeySetRefusal::None;
    verdict.detail.clear();
    verdict.keySet = std::move(keySet);
    return verdict;
}

// The keys are passed on without Distinct, so the indexes returned fit the caller's own span.
std::vector<size_t> RootSignersAmong(std::span<const uint8_t> bytes, std::span<const fw::P256Point> keys)
{
    KeySetRefusal refusal;
    std::string ignored;
    const std::optional<FoundKeySet> found = KeySetIn(bytes, refusal, ignored);
    return found ? RootSigners(*found, keys, keys.size()) : std::vector<size_t>{};
}
