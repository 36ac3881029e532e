// A strict reader and a small writer of DER, the binary encoding of ASN.1, for the few structures
// that keys and signatures are made of.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

using ByteView = std::span<const uint8_t>;

// DER tags used by keys and signatures.
namespace der {
inline constexpr uint8_t INTEGER = 0x02;
inline constexpr uint8_t BIT_STRING = 0x03;
inline constexpr uint8_t OCTET_STRING = 0x04;
inline constexpr uint8_t OBJECT_IDENTIFIER = 0x06;
inline constexpr uint8_t SEQUENCE = 0x30;
inline constexpr uint8_t CONTEXT_0 = 0xa0; // [0], constructed
inline constexpr uint8_t CONTEXT_1 = 0xa1; // [1], constructed
} // namespace der

// Reads the elements of one level in order.
class DerReader {
public:
    explicit DerReader(ByteView data) : rest_(data) {}

    // The next element's contents when its tag is `tag`. False, and nothing read, when the tag
    // differs, the length runs past the data or is not written in its shortest form.
    bool Next(uint8_t tag, ByteView& contents);
    // The next element when its tag is `tag`; nothing is read.
    bool Peek(uint8_t tag) const { return !rest_.empty() && rest_[0] == tag; }
    bool AtEnd() const { return rest_.empty(); }

private:
    ByteView rest_;
};

// Appends one element with `tag` and `contents` to `out`.
void DerAppend(std::vector<uint8_t>& out, uint8_t tag, ByteView contents);
