// RFC 6962 hashing, and RFC 9162's proofs.
#include "Merkle.h"

// Builds Merkle tree roots and proofs, and checks proofs without the leaves. SplitOf sets the
// tree's shape for all the builders: the left part takes the largest power of two below the leaf
// count, so 7 leaves split into 4 and 3, and 8 into 4 and 4; it needs at least 2. The recursive
// builders get subtree hashes through a callback, so the leaves need not be in memory. The
// verifiers follow the same shape from the bottom up, using only the bits of the indexes.
uint64_t SplitOf(uint64_t n)
{
    uint64_t k = 1;
    while (k <= (n - 1) / 2) // never past 2^63, whatever `n` is
        k <<= 1;
    return k;
}

namespace {

std::optional<TreeHash> Subtree(std::span<const TreeHash> leaves)
{
    if (leaves.empty())
        return fw::Sha256({});
    if (leaves.size() == 1)
        return leaves[0];
    const uint64_t k = SplitOf(leaves.size());
    const auto left = Subtree(leaves.first(k));
    const auto right = Subtree(leaves.subspan(k));
    if (!left || !right)
        return std::nullopt;
    return NodeHash(*left, *right);
}

// The audit path of leaf `m` in the tree over the leaves [begin, end) (RFC 6962 PATH), the
// subtrees' hashes from `hash`.
bool Path(uint64_t m, uint64_t begin, uint64_t end, const RangeHasher& hash, std::vector<TreeHash>& proof)
{
    if (end - begin <= 1)
        return true;
    // For leaf 2 of 5 the splits are 4, 2 and 1, and the proof becomes the hashes of [3,4), [0,2)
    // and [4,5).
    const uint64_t k = SplitOf(end - begin);
    std::optional<TreeHash> sibling;
    if (m < k) {
        if (!Path(m, begin, begin + k, hash, proof))
            return false;
        sibling = hash(begin + k, end);
    } else {
        if (!Path(m - k, begin + k, end, hash, proof))
            return false;
        sibling = hash(begin, begin + k);
    }
    if (!sibling)
        return false;
    // Pushed after the recursion, so the sibling nearest the leaf comes first, the order in which
    // VerifyInclusion uses them.
    proof.push_back(*sibling);
    return true;
}

// RFC 6962 SUBPROOF(m, D[begin:end], b), the subtrees' hashes from `hash`.
bool Subproof(uint64_t m, uint64_t begin, uint64_t end, bool complete, const RangeHasher& hash,
              std::vector<TreeHash>& proof)
{
    const uint64_t n = end - begin;
    // `complete` stays true only while every step went left. The range is then the whole older
    // tree, whose root the verifier already has, so it is left out: from 4 to 7 leaves the proof
    // is just the hash of [4,7).
    if (m == n) {
        if (!complete) {
            const auto root = hash(begin, end);
            if (!root)
                return false;
            proof.push_back(*root);
        }
        return true;
    }
    const uint64_t k = SplitOf(n);
    std::optional<TreeHash> sibling;
    // `m` is a number of leaves here, not an index as in Path, so `m == k` means exactly the left
    // part and goes left.
    if (m <= k) {
        if (!Subproof(m, begin, begin + k, complete, hash, proof))
            return false;
        sibling = hash(begin + k, end);
    } else {
        if (!Subproof(m - k, begin + k, end, false, hash, proof))
            return false;
        sibling = hash(begin, begin + k);
    }
    if (!sibling)
        return false;
    proof.push_back(*sibling);
    return true;
}

// Right-shifts both until fn's lowest bit is set or fn is 0 (RFC 9162's step for a left child).
void ClimbLeftEdge(uint64_t& fn, uint64_t& sn)
{
    // Skips the levels where the last node has no sibling and moves up unhashed. Without the test
    // for 0 the loop would never end, since shifting 0 changes nothing.
    while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
    }
}

} // namespace

std::optional<TreeHash> LeafHash(std::span<const uint8_t> data)
{
    fw::CSha256 hash;
    // Leaves are hashed behind 0x00 and inner nodes behind 0x01, so the two hashes of an inner
    // node cannot be passed off as a leaf's data.
    const uint8_t prefix = 0x00;
    hash.Update(&prefix, 1);
    hash.Update(data.data(), data.size());
    return hash.Final();
}

std::optional<TreeHash> NodeHash(const TreeHash& left, const TreeHash& right)
{
    fw::CSha256 hash;
    const uint8_t prefix = 0x01;
    hash.Update(&prefix, 1);
    hash.Update(left.data(), left.size());
    hash.Update(right.data(), right.size());
    return hash.Final();
}

std::optional<TreeHash> RootOf(std::span<const TreeHash> leaves)
{
    return Subtree(leaves);
}

std::optional<std::vector<TreeHash>> InclusionProof(std::span<const TreeHash> leaves, uint64_t index, uint64_t size)
{
    // `size` may be smaller than the number of leaves, which gives the proof for the log as it
    // stood at that earlier size.
    if (index >= size || size > leaves.size())
        return std::nullopt;
    return InclusionProofOf(index, size, [&](uint64_t begin, uint64_t end) {
        return Subtree(leaves.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    });
}

std::optional<std::vector<TreeHash>> InclusionProofOf(uint64_t index, uint64_t size, const RangeHasher& hash)
{
    if (index >= size)
        return std::nullopt;
    std::vector<TreeHash> proof;
    if (!Path(index, 0, size, hash, proof))
        return std::nullopt;
    return proof;
}

bool VerifyInclusion(const TreeHash& leaf, uint64_t index, uint64_t size, std::span<const TreeHash> proof,
                     const TreeHash& root)
{
    if (index >= size || proof.size() > PROOF_HASHES_MAX)
        return false;
    // `fn` is the node's position on the current level and `sn` that of the level's last node.
    uint64_t fn = index, sn = size - 1;
    TreeHash r = leaf;
    for (const TreeHash& p : proof) {
        if (sn == 0)
            return false;
        std::optional<TreeHash> next;
        // An odd position, or the last node of its level, has its sibling on the left. For index 4
        // of 5 both start at 4: the one hash goes left, the climb brings both to 1, and the shift
        // below to 0.
        if ((fn & 1) != 0 || fn == sn) {
            next = NodeHash(p, r);
            ClimbLeftEdge(fn, sn);
        } else {
            next = NodeHash(r, p);
        }
        if (!next)
            return false;
        r = *next;
        fn >>= 1;
        sn >>= 1;
    }
    // A proof that is too short leaves `sn` above 0; one that is too long is refused inside the
    // loop.
    return sn == 0 && r == root;
}

std::optional<std::vector<TreeHash>> ConsistencyProof(std::span<const TreeHash> leaves, uint64_t older, uint64_t newer)
{
    if (newer > leaves.size())
        return std::nullopt;
    return ConsistencyProofOf(older, newer, [&](uint64_t begin, uint64_t end) {
        return Subtree(leaves.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    });
}

std::optional<std::vector<TreeHash>> ConsistencyProofOf(uint64_t older, uint64_t newer, const RangeHasher& hash)
{
    if (older > newer)
        return std::nullopt;
    std::vector<TreeHash> proof;
    // No hashes are needed here, and VerifyConsistency insists on an empty proof in both cases.
    if (older == 0 || older == newer)
        return proof;
    if (!Subproof(older, 0, newer, true, hash, proof))
        return std::nullopt;
    return proof;
}

bool VerifyConsistency(uint64_t older, uint64_t newer, std::span<const TreeHash> proof, const TreeHash& olderRoot,
                       const TreeHash& newerRoot)
{
    if (older > newer || proof.size() > PROOF_HASHES_MAX)
        return false;
    if (older == newer)
        return proof.empty() && olderRoot == newerRoot;
    if (older == 0)
        return proof.empty(); // the empty tree is the start of every tree
    // RFC 9162, 2.1.4.2: when `older` is a power of two, its root is the proof's first node.
    std::vector<TreeHash> path(proof.begin(), proof.end());
    if ((older & (older - 1)) == 0)
        path.insert(path.begin(), olderRoot);
    if (path.empty())
        return false;
    uint64_t fn = older - 1, sn = newer - 1;
    // Climbs from the older tree's last leaf to the largest full subtree ending there, whose hash
    // is `path[0]`. From 4 to 7 leaves, 3 and 6 become 0 and 1.
    while ((fn & 1) != 0) {
        fn >>= 1;
        sn >>= 1;
    }
    TreeHash fr = path[0], sr = path[0];
    for (size_t i = 1; i < path.size(); ++i) {
        const TreeHash& c = path[i];
        if (sn == 0)
            return false;
        // A left sibling lies in both trees and goes into both roots; a right sibling holds only
        // newer leaves and goes into `sr` alone.
        if ((fn & 1) != 0 || fn == sn) {
            const auto f = NodeHash(c, fr), s = NodeHash(c, sr);
            if (!f || !s)
                return false;
            fr = *f;
            sr = *s;
            ClimbLeftEdge(fn, sn);
        } else {
            const auto s = NodeHash(sr, c);
            if (!s)
                return false;
            sr = *s;
        }
        fn >>= 1;
        sn >>= 1;
    }
    return fr == olderRoot && sr == newerRoot && sn == 0;
}
