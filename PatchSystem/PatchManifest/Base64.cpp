// Base64 text of bytes, and back.
#include "Base64.h"

#include <algorithm>

namespace {

// Converts bytes to padded base64 and back, moving three bytes as four 6-bit values. A character's
// position here is its value when encoding, and Sextet is the inverse for decoding, so the two
// must agree.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64(std::span<const uint8_t> bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (n > 1)
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            group |= bytes[i + 2];
        // n bytes fill n + 1 characters and "=" fills the rest: the single byte 77 becomes "TQ==".
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? ALPHABET[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> FromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    // At most two "=" are taken as padding; a third stays in the text and fails in Sextet.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const int value = Sextet(text[i]);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        // A byte is emitted once eight bits are held, and the rest is carried. For "TQ==", 19 and
        // 16 make 12 bits: 77 is pushed and four zero bits remain.
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // Nonzero leftover bits are refused, so "TR==" does not pass as a second spelling of "TQ==".
    if (bits != 0)
        return std::nullopt;
    return bytes;
}
