// The Merkle tree of a release log, hashed as RFC 6962 hashes it: a leaf is SHA-256(0x00 || data),
// a node SHA-256(0x01 || left || right), and a tree of n leaves splits at the largest power of two
// below n. Proofs are checked as RFC 9162 checks them. Plain values in and out; every bound is
// checked, so a proof from the network never reads past what it holds.
#pragma once

#include "../../Framework/Signature.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

using TreeHash = fw::Sha256Digest;

// The most hashes a proof may hold: enough for a tree of 2^63 leaves.
inline constexpr size_t PROOF_HASHES_MAX = 63;

// Where a tree of `n` leaves (n > 1) splits: the largest power of two below `n`.
uint64_t SplitOf(uint64_t n);

// The hash of a leaf holding `data`, and of a node over two subtrees; nothing when the platform
// cannot hash.
std::optional<TreeHash> LeafHash(std::span<const uint8_t> data);
std::optional<TreeHash> NodeHash(const TreeHash& left, const TreeHash& right);

// The root of the tree over `leaves` (leaf hashes, in order); the empty tree's root is the
// SHA-256 of nothing.
std::optional<TreeHash> RootOf(std::span<const TreeHash> leaves);

// The inclusion proof of leaf `index` in the tree of the first `size` of `leaves`; nothing when
// `index` is not below `size` or `size` is beyond the leaves.
std::optional<std::vector<TreeHash>> InclusionProof(std::span<const TreeHash> leaves, uint64_t index, uint64_t size);

// Whether `proof` shows that the leaf hashed `leaf` stands at `index` in the tree of `size`
// leaves whose root is `root`. False for an index not below the size, or a proof that is too long
// or too short.
bool VerifyInclusion(const TreeHash& leaf, uint64_t index, uint64_t size, std::span<const TreeHash> proof,
                     const TreeHash& root);

// The consistency proof from the tree of the first `older` leaves to that of the first `newer`.
std::optional<std::vector<TreeHash>> ConsistencyProof(std::span<const TreeHash> leaves, uint64_t older, uint64_t newer);

// The hash of the tree over the leaves [begin, end) of a larger tree, wherever those come from;
// nothing when it cannot be had.
using RangeHasher = std::function<std::optional<TreeHash>(uint64_t begin, uint64_t end)>;
// The same proof, each hash it holds asked of `hash` (a log read through its tiles, say); nothing
// when one cannot be had.
std::optional<std::vector<TreeHash>> ConsistencyProofOf(uint64_t older, uint64_t newer, const RangeHasher& hash);
// The inclusion proof of leaf `index` in the tree of `size` leaves, each hash asked of `hash`;
// nothing when `index` is not below `size` or a hash cannot be had.
std::optional<std::vector<TreeHash>> InclusionProofOf(uint64_t index, uint64_t size, const RangeHasher& hash);

// Whether `proof` shows that the tree of `older` leaves with root `olderRoot` is the start of the
// tree of `newer` leaves with root `newerRoot` (nothing was removed or changed, only added).
bool VerifyConsistency(uint64_t older, uint64_t newer, std::span<const TreeHash> proof, const TreeHash& olderRoot,
                       const TreeHash& newerRoot);
