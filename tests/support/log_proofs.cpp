// Prints consistency proofs for an independent implementation to check: reads leaf hashes (one
// hexadecimal line each) on standard input and writes, for several newer tree sizes and every older
// one below, "older newer older-root newer-root proof-hash..." with hashes in base64.
#include "PatchManifest/Base64.h"
#include "PatchManifest/digest/HexText.h"
#include "PatchManifest/transparency/Merkle.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

int main()
{
    std::vector<TreeHash> leaves;
    for (std::string line; std::getline(std::cin, line);) {
        const auto bytes = FromHexText(line);
        if (!bytes || bytes->size() != 32)
            return 1;
        TreeHash leaf;
        std::copy(bytes->begin(), bytes->end(), leaf.begin());
        leaves.push_back(leaf);
    }
    const uint64_t size = leaves.size();
    std::set<uint64_t> newer = {size, size - 1, 257, 256, 255, 17, 8, 7, 2};
    for (const uint64_t n : newer) {
        if (n == 0 || n > size)
            continue;
        const auto newRoot = RootOf(std::span(leaves).first(n));
        for (uint64_t m = 1; m <= n; ++m) {
            const auto oldRoot = RootOf(std::span(leaves).first(m));
            const auto proof = ConsistencyProof(leaves, m, n);
            if (!newRoot || !oldRoot || !proof)
                return 1;
            std::string line = std::to_string(m) + " " + std::to_string(n) + " " + Base64(*oldRoot) + " " + Base64(*newRoot);
            for (const TreeHash& hash : *proof)
                line += " " + Base64(hash);
            std::puts(line.c_str());
        }
    }
    return 0;
}
