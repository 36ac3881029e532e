// PEM armour and base64.
#include "Pem.h"

#include <algorithm>

namespace {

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

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strict base64: groups of four, '=' only as the last one or two characters, and no bits left
// over in the last character.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out)
{
    std::string clean;
    for (char c : text)
        if (!IsSpace(c))
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return false;
    size_t padding = 0;
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=')
        ++padding;
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < clean.size() - padding; ++i) {
        const int value = Sextet(clean[i]);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    return bits == 0;
}

std::string Line(std::string_view kind, std::string_view label)
{
    return "-----" + std::string(kind) + " " + std::string(label) + "-----";
}

// Where the block labelled `label` begins and its body begins; npos when there is none. The
// begin line must start a line.
size_t FindBegin(std::string_view text, std::string_view label, size_t& body)
{
    const std::string begin = Line("BEGIN", label);
    for (size_t at = text.find(begin); at != std::string_view::npos; at = text.find(begin, at + 1)) {
        const size_t end = at + begin.size();
        if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\r' || text[end] == '\n')) {
            body = end;
            return at;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool HasPemBlock(std::string_view text, std::string_view label)
{
    size_t body = 0;
    return FindBegin(text, label, body) != std::string_view::npos;
}

bool ReadPem(std::string_view text, std::string_view label, std::vector<uint8_t>& der)
{
    size_t body = 0;
    if (FindBegin(text, label, body) == std::string_view::npos)
        return false;
    const size_t end = text.find(Line("END", label), body);
    if (end == std::string_view::npos || text[end - 1] != '\n')
        return false;
    return DecodeBase64(text.substr(body, end - body), der);
}

std::string WritePem(std::string_view label, std::span<const uint8_t> der)
{
    std::string encoded;
    for (size_t i = 0; i < der.size(); i += 3) {
        const size_t n = std::min<size_t>(3, der.size() - i);
        uint32_t group = static_cast<uint32_t>(der[i]) << 16;
        if (n > 1)
            group |= static_cast<uint32_t>(der[i + 1]) << 8;
        if (n > 2)
            group |= der[i + 2];
        for (size_t k = 0; k < 4; ++k)
            encoded += k <= n ? ALPHABET[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    std::string out = Line("BEGIN", label) + "\n";
    for (size_t at = 0; at < encoded.size(); at += 64)
        out += encoded.substr(at, 64) + "\n";
    return out + Line("END", label) + "\n";
}
