// Test vectors written as hexadecimal text.
#pragma once

#include "PatchManifest/digest/HexText.h"

#include <cstdint>
#include <string>
#include <vector>

// The bytes of `text`, which a test knows to be hexadecimal.
inline std::vector<uint8_t> Hex(const std::string& text)
{
    return FromHexText(text).value();
}
