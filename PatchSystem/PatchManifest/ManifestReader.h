// Reads the manifest's byte layout ("list.bin"): little-endian, an 8-byte header (a skipped field,
// the entry count) and packed entries of size, time, a skipped field, and length-prefixed
// UTF-16LE name and digest.
#pragma once

#include "ManifestEntry.h"

#include <cstdint>
#include <string>
#include <vector>

struct ManifestParse {
    std::vector<ManifestEntry> entries; // empty unless the whole manifest is well formed
    std::string error;                  // why a manifest was refused; empty otherwise
    uint32_t end = 0;                   // where the header and the counted entries end; what follows is not read
};

// Parses `size` bytes at `data`. Never reads past `size`. A count of 0 or below gives no entries
// and no error. A manifest that breaks its limits (a header or counted entry that runs past
// `size`, a negative length) gives no entries at all, with the reason in `error`: half a
// manifest is not trusted.
ManifestParse ParseManifest(const uint8_t* data, uint32_t size);

// The entries of a manifest, or the empty list when it holds none or is malformed.
std::vector<ManifestEntry> ReadManifest(const uint8_t* data, uint32_t size);
