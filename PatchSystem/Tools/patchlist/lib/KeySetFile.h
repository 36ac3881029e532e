// The key set as the verbs handle it: read from its file, carried by a list, replaced only by a
// newer one, and the freshness held within it.
#pragma once

#include "../../../Framework/Signature.h"
#include "../../../PatchManifest/KeySet.h"
#include "../../../PatchManifest/ListTrailer.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reads a key set file; false after a failure line.
bool LoadKeySet(const std::filesystem::path& path, std::vector<uint8_t>& bytes, KeySetParse& parsed);

// Whether the key set names `key` for `role` (freshness: its refresh keys, or its release keys
// when it names none).
bool KeySetNames(const KeySet& keySet, const fw::P256Point& key, SignatureRole role);

// "key set V (expires T)".
std::string KeySetSummary(const KeySet& keySet);

// The key set bytes that the list `list` carries; empty when it carries none or is not a list.
std::vector<uint8_t> CarriedKeySet(std::span<const uint8_t> list);

// Whether the key set `newer` may take the place of `carried`: a higher version, or the very same
// statement. False with the reason in `error`.
bool ReplacesKeySet(std::span<const uint8_t> newer, std::span<const uint8_t> carried, std::string& error);

// Cuts the trailer's freshness expiry to the key set's expiry; what to tell the publisher once the
// list is written: the cut.
std::vector<std::string> HoldWithinKeySet(ListTrailer& trailer, const KeySet& keySet);
