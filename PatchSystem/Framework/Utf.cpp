// UTF-8 <-> UTF-16 conversion. Portable code only.
#include "Utf.h"

#include <cstdint>

namespace fw {
namespace {

// Converts text both ways between UTF-16 and UTF-8, one code point at a time. Convert16To8 joins
// surrogate pairs into a code point and AppendUtf8 writes it as one to four bytes; the strict and
// lossy entry points differ just in the flag they pass for lone surrogates. Utf8ToUtf16 goes the
// other way and checks each sequence before anything of it is appended. The functions share no
// state, and a strict failure can leave the output partly filled.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Walks UTF-16 text; a lone surrogate is either refused or replaced by U+FFFD.
bool Convert16To8(std::u16string_view text, std::string& out, bool lossy)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound i + 1 is tested before the next unit is read, so a high surrogate at the very
        // end falls through to the lone-surrogate case.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600. The extra ++i skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!lossy)
                return false;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return true;
}

} // namespace

bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    return Convert16To8(text, out, false);
}

std::string Utf16ToUtf8Lossy(std::u16string_view text)
{
    std::string out;
    Convert16To8(text, out, true);
    return out;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        int extra;
        char32_t c;
        // The smallest value that needs this many bytes; a smaller result is an overlong form. C0
        // 80 decodes to 0, below 0x80, and is refused.
        char32_t minimum;
        if (lead < 0x80) {
            extra = 0, c = lead, minimum = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // The sequence takes extra + 1 bytes, so a remainder equal to extra is already one short:
        // E2 82 at the end leaves 2 with extra 2. Without this test the loop below would read past
        // the view.
        if (text.size() - i <= static_cast<size_t>(extra))
            return false; // the sequence runs past the end
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            // The reverse of the pair arithmetic above: U+1F600 leaves 0xF600, whose upper ten
            // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

std::u16string Widen(std::string_view utf8)
{
    std::u16string out;
    Utf8ToUtf16(utf8, out);
    return out;
}

std::string Narrow(std::u16string_view utf16)
{
    return Utf16ToUtf8Lossy(utf16);
}

} // namespace fw
