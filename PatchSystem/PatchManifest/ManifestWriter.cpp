// The manifest writer.
#include "ManifestWriter.h"

#include <limits>

namespace {

void PutInt32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts UTF-16 units, not bytes, and each unit goes low byte first: "ab" becomes 02 00
// 00 00 61 00 62 00.
void PutText(std::vector<uint8_t>& out, const std::u16string& text)
{
    PutInt32(out, static_cast<uint32_t>(text.size()));
    for (char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

} // namespace

std::string ManifestWriter::Add(const std::u16string& name, int64_t size, int64_t time, const std::u16string& md5)
{
    constexpr int64_t maxInt32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t minInt32 = std::numeric_limits<int32_t>::min();
    if (size < 0 || size > maxInt32)
        return "size " + std::to_string(size) + " bytes does not fit in the manifest (0 to 2147483647 bytes)";
    if (time < minInt32 || time > maxInt32)
        return "time " + std::to_string(time) + " does not fit in the manifest's 32 bits";
    // Half the 32-bit maximum, so that a text's length in bytes, twice its units, still fits a
    // signed 32-bit number.
    if (name.size() > static_cast<size_t>(maxInt32 / 2) || md5.size() > static_cast<size_t>(maxInt32 / 2))
        return "text too long for the manifest";
    // All checks come before this first write, so a refused entry leaves entries_ and count_ as
    // they were.
    PutInt32(entries_, static_cast<uint32_t>(size));
    // The cast keeps a negative time's bits: -1 is written as FF FF FF FF, which the reader widens
    // back to -1.
    PutInt32(entries_, static_cast<uint32_t>(time));
    PutInt32(entries_, 0);
    PutText(entries_, name);
    PutText(entries_, md5);
    ++count_;
    return {};
}

std::vector<uint8_t> ManifestWriter::Bytes() const
{
    std::vector<uint8_t> out;
    out.reserve(8 + entries_.size());
    PutInt32(out, 0);
    PutInt32(out, static_cast<uint32_t>(count_));
    out.insert(out.end(), entries_.begin(), entries_.end());
    return out;
}
