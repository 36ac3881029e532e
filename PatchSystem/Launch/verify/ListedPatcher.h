// Whether the program file about to start is a patcher that a signed list names: its size, MD5 and
// SHA-256, taken in one pass through the held file (or over the download that wrote it), against
// every patcher entry of the list.
#pragma once

#include "../../Framework/Shell.h"
#include "../../Framework/Signature.h"
#include "../../PatchManifest/ManifestEntry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ProgramFingerprint {
    long long size = 0;
    std::u16string md5;   // lower-case hexadecimal, as the list writes it
    fw::Sha256Digest sha256{};
};

// The fingerprint of everything `program` holds, read from its start in one pass (the two digests
// side by side); nothing when a read fails or the platform cannot hash.
std::optional<ProgramFingerprint> FingerprintOf(fw::CHeldProgram& program);

// A patcher held for its start, and what the one pass over it found: its own read when it was
// up to date, or the download that wrote it and matched its entry.
struct HeldPatcher {
    std::unique_ptr<fw::CHeldProgram> program = std::make_unique<fw::CHeldProgram>();
    std::optional<ProgramFingerprint> fingerprint; // set only while `program` holds that file
};

// The index of the first entry named as the patcher whose size, MD5 and SHA-256 (`sha256`, in
// the order of `entries`) are those of `program`; nothing when none is.
std::optional<size_t> ListedPatcherOf(const ProgramFingerprint& program, const std::vector<ManifestEntry>& entries,
                                      const std::vector<std::array<uint8_t, 32>>& sha256);
