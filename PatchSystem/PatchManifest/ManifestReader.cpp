// The manifest reader: a pure function over bytes.
#include "ManifestReader.h"

#include <algorithm>

namespace {

// A cursor that reads little-endian fields and refuses to move past the end.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    uint32_t Position() const { return position_; }
    // The subtraction cannot wrap, because callers check before each move and so keep position_ at
    // or below size_. The count is 64 bits wide because a name of 2147483647 units asks for
    // 4294967298 bytes with its suffix, which 32 bits would turn into 2.
    bool Has(uint64_t count) const { return count <= size_ - position_; }

    // Checks nothing itself: the caller must already have seen that Has covers these four bytes.
    int32_t Int32()
    {
        const uint8_t* p = data_ + position_;
        position_ += 4;
        return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }

    // `units` UTF-16LE units, cut at the first zero unit; the cursor moves past all of them.
    std::u16string Text(uint32_t units)
    {
        std::u16string text;
        for (uint32_t i = 0; i < units; ++i) {
            const uint8_t* p = data_ + position_ + 2 * i;
            const char16_t unit = static_cast<char16_t>(p[0] | p[1] << 8);
            if (unit == u'\0')
                break;
            text += unit;
        }
        // Moves by the full length even when a zero cut the text short: 6 units holding "ab" and
        // four zeros give "ab" but take 12 bytes.
        position_ += 2 * units;
        return text;
    }

private:
    const uint8_t* data_;
    uint32_t size_;
    uint32_t position_ = 0;
};

ManifestParse Refuse(std::string reason)
{
    return {{}, std::move(reason)};
}

} // namespace

ManifestParse ParseManifest(const uint8_t* data, uint32_t size)
{
    if (!data && size != 0)
        return Refuse("no manifest");
    ByteCursor cursor(data, size);
    if (!cursor.Has(8))
        return Refuse("the header runs past the end (" + std::to_string(size) + " bytes)");
    cursor.Int32(); // skipped field
    const int32_t count = cursor.Int32();
    ManifestParse result;
    // Set before the count is tested, so a list with a count of 0 or below still reports 8, the
    // end of its header.
    result.end = cursor.Position();
    if (count <= 0)
        return result;
    // Every entry takes at least 20 bytes, so the list never needs more room than that allows.
    result.entries.reserve(std::min<uint32_t>(static_cast<uint32_t>(count), size / 20));

    for (int32_t index = 0; index < count; ++index) {
        const uint32_t start = cursor.Position();
        // Returns a fresh result, so the entries already read are dropped and `end` is 0 again.
        const auto refuse = [&](const std::string& what) {
            return Refuse("entry " + std::to_string(index + 1) + " of " + std::to_string(count) + " at offset " +
                          std::to_string(start) + ": " + what + " (manifest of " + std::to_string(size) + " bytes)");
        };
        // Covers the four fixed fields at once; the four reads below rely on it.
        if (!cursor.Has(16))
            return refuse("the entry runs past the end");
        ManifestEntry entry;
        entry.size = cursor.Int32();
        entry.time = cursor.Int32(); // widened with its sign
        cursor.Int32();              // skipped field
        const int32_t nameLength = cursor.Int32();
        if (nameLength < 0)
            return refuse("negative name length " + std::to_string(nameLength));
        // The extra 4 bytes are the digest length after the name, which is read without another
        // check.
        if (!cursor.Has(2ull * static_cast<uint32_t>(nameLength) + 4))
            return refuse("the name runs past the end");
        entry.name = cursor.Text(static_cast<uint32_t>(nameLength));
        const int32_t digestLength = cursor.Int32();
        if (digestLength < 0)
            return refuse("negative digest length " + std::to_string(digestLength));
        if (!cursor.Has(2ull * static_cast<uint32_t>(digestLength)))
            return refuse("the digest runs past the end");
        entry.md5 = cursor.Text(static_cast<uint32_t>(digestLength));
        result.entries.push_back(std::move(entry));
    }
    result.end = cursor.Position();
    return result;
}

std::vector<ManifestEntry> ReadManifest(const uint8_t* data, uint32_t size)
{
    // A refused manifest and one without entries look the same here; a caller that must tell them
    // apart needs ParseManifest.
    return ParseManifest(data, size).entries;
}
