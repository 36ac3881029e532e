// Little-endian numbers as the list's trailer and key set write them.
#pragma once

#include <cstdint>
#include <vector>

// The number in the `bytes` bytes at `p`, lowest first.
inline uint64_t Little(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Appends `value` to `out` as `bytes` bytes, lowest first.
inline void Put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
