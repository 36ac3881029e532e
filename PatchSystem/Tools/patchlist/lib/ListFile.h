// A list.bin read from disk, and the digest of one just written.
#pragma once

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/ListTrailer.h"
#include "../../../PatchManifest/ManifestReader.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reads and parses a list.bin with what follows its entries; false after one line on standard
// error. A malformed trailer is not a failure here: `list.trailer.error` says why.
bool LoadList(const std::filesystem::path& manifest, std::vector<uint8_t>& bytes, TrailedList& list);

bool LoadManifest(const std::filesystem::path& manifest, std::vector<ManifestEntry>& entries);

// Writes "patchlist: <list> SHA-256 <hex>" on standard error: the digest of the list just written,
// which the launcher's run log gives for the list it received.
void PrintListDigest(const std::filesystem::path& list, const std::vector<uint8_t>& bytes);
