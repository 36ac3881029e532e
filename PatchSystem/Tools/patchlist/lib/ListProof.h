// A list's place in a release log: its release record, and the log proof written into it.
#pragma once

#include "ReleaseLog.h"

#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/transparency/ReleaseLeaf.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The release record of the signed list `bytes`, and where its parts lie; false with the reason
// in `error` when it is not a signed list with a trailer.
bool ReleaseOfList(std::span<const uint8_t> bytes, ReleaseRecord& record, SignedRegions& regions, std::string& error);

// The list `bytes` with `proof` (empty: none) in place of the log proof it carries; everything
// else, signatures and key set included, stays byte for byte.
std::vector<uint8_t> WithLogProof(std::span<const uint8_t> bytes, const SignedRegions& regions,
                                  std::span<const uint8_t> proof);

// The proof part for leaf `index` of the log whose checkpoint `note` is of a tree of `size` leaves,
// hashed by `hash`, checked as a launcher with `key` checks it against `record`; false with the
// reason in `error`.
bool ProofPart(const std::string& note, uint64_t size, const RangeHasher& hash, uint64_t index,
               const ReleaseRecord& record, const NoteVerifierKey& key, std::vector<uint8_t>& proof, std::string& error);

// How many witnesses cosigned the checkpoint of the proof part `proof`: the distinct ones of
// `witnesses` whose cosignatures verify; without witnesses given, the distinct names of the
// signature lines other than the log's own (its first). 0 for a proof that cannot be read.
size_t CosignersOfProof(std::span<const uint8_t> proof, const std::vector<NoteVerifierKey>& witnesses);
