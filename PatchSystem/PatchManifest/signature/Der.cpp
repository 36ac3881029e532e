// DER reading and writing.
#include "Der.h"

bool DerReader::Next(uint8_t tag, ByteView& contents)
{
    if (rest_.size() < 2 || rest_[0] != tag)
        return false;
    size_t length = rest_[1];
    size_t header = 2;
    if (length & 0x80) {
        // Long form: one or two length bytes, used only where the short form cannot hold it.
        const size_t count = length & 0x7f;
        if (count < 1 || count > 2 || rest_.size() < 2 + count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | rest_[2 + i];
        if (length < 0x80 || (count == 2 && length < 0x100))
            return false;
        header += count;
    }
    if (rest_.size() - header < length)
        return false;
    contents = rest_.subspan(header, length);
    rest_ = rest_.subspan(header + length);
    return true;
}

void DerAppend(std::vector<uint8_t>& out, uint8_t tag, ByteView contents)
{
    out.push_back(tag);
    const size_t length = contents.size();
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    }
    out.insert(out.end(), contents.begin(), contents.end());
}
