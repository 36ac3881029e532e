// Bytes as lower-case hexadecimal text: digests as the manifest, the tools and the launcher's
// memory write them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Two lower-case hexadecimal digits per byte, in order.
std::string HexText(std::span<const uint8_t> bytes);
