// Bytes as lower-case hexadecimal text, and back: digests as the manifest, the tools and the
// launcher's memory write them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Two lower-case hexadecimal digits per byte, in order.
std::string HexText(std::span<const uint8_t> bytes);

// The bytes of hexadecimal text, two digits (of either case) per byte; nothing for anything else.
std::optional<std::vector<uint8_t>> FromHexText(std::string_view text);
