// The MD5 message digest of RFC 1321, computed incrementally.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using MD5Digest = std::array<uint8_t, 16>;

class MD5Context {
public:
    MD5Context();
    void Update(const void* data, size_t length);
    // Pads, appends the bit count and gives the digest; the context is cleared afterwards.
    MD5Digest Final();

private:
    void Transform(const uint8_t* block);

    uint32_t state_[4];
    uint64_t bitCount_ = 0;
    uint8_t buffer_[64];
};

// The digest as 32 lower-case hexadecimal digits.
std::u16string HexDigest(const MD5Digest& digest);
