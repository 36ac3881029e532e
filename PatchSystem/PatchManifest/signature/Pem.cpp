// PEM armour around base64.
#include "Pem.h"

#include "../Base64.h"


namespace {

// Reads and writes base64 blocks between labelled marker lines. Reading finds the begin line, then
// the end line after it, and decodes what lies between once white space is stripped; writing wraps
// the encoded text into short lines. HasPemBlock shares only the first step, so it can be true for
// a block that ReadPem refuses.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strict base64 once white space is taken out, and never empty.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out)
{
    std::string clean;
    for (char c : text)
        if (!IsSpace(c))
            clean += c;
    std::optional<std::vector<uint8_t>> decoded = FromBase64(clean);
    if (clean.empty() || !decoded)
        return false;
    out = std::move(*decoded);
    return true;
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
    // A marker in the middle of a longer line is passed over and the search goes on one character
    // later, so a real begin line further down is still found.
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
    // `end` is never 0 here, because the search starts past the begin marker. An end marker right
    // behind the begin marker, with no line break between, is refused too.
    if (end == std::string_view::npos || text[end - 1] != '\n')
        return false;
    return DecodeBase64(text.substr(body, end - body), der);
}

std::string WritePem(std::string_view label, std::span<const uint8_t> der)
{
    const std::string encoded = Base64(der);
    std::string out = Line("BEGIN", label) + "\n";
    // 100 encoded characters give one line of 64 and one of 36.
    for (size_t at = 0; at < encoded.size(); at += 64)
        out += encoded.substr(at, 64) + "\n";
    return out + Line("END", label) + "\n";
}
