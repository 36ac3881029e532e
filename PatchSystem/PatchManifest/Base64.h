// Standard base64 (RFC 4648, section 4), with its padding: what PEM files and signed notes carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string Base64(std::span<const uint8_t> bytes);

// Strict: groups of four, "=" only as the last one or two characters, no bits left over in the
// last character, nothing else (no white space); nothing when `text` is not that.
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text);
