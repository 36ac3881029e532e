// PEM: DER in base64 between "-----BEGIN <label>-----" and "-----END <label>-----" lines, as
// OpenSSL and most tools write keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The decoded contents of the first block labelled `label` in `text`. False when there is no such
// block, it has no end line, or its body is not clean base64 (white space aside).
bool ReadPem(std::string_view text, std::string_view label, std::vector<uint8_t>& der);

// True when `text` holds a block labelled `label`, whatever its body.
bool HasPemBlock(std::string_view text, std::string_view label);

// `der` as a PEM block labelled `label`, 64 characters a line.
std::string WritePem(std::string_view label, std::span<const uint8_t> der);
