// The patch list's trailer: a pure reader and writer over bytes.
#include "ListTrailer.h"

#include <algorithm>

namespace {

constexpr uint8_t TAG[4] = {'P', 'L', 'T', 'R'};
constexpr uint16_t LAYOUT_VERSION = 1;

uint64_t Little(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool IsChannelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

std::string CheckChannel(const std::string& channel)
{
    if (channel.size() > ListTrailer::CHANNEL_MAX)
        return "the channel is longer than " + std::to_string(ListTrailer::CHANNEL_MAX) + " characters";
    for (const char c : channel)
        if (!IsChannelCharacter(c))
            return "the channel holds a character other than letters, digits, '.', '_' and '-'";
    return {};
}

TrailerParse ParseTrailer(const uint8_t* data, size_t size, size_t entryCount)
{
    TrailerParse result;
    if (size == 0)
        return result;
    result.present = true;
    const auto refuse = [&](const std::string& why) {
        result.error = why;
        result.trailer = {};
        return result;
    };
    size_t at = 0;
    const auto has = [&](size_t count) { return count <= size - at; };
    if (!has(8))
        return refuse("the trailer's header runs past the end");
    if (!std::equal(TAG, TAG + 4, data))
        return refuse("the trailer's tag is wrong");
    if (Little(data + 4, 2) != LAYOUT_VERSION)
        return refuse("the trailer's layout version " + std::to_string(Little(data + 4, 2)) + " is not known");
    const size_t channelLength = Little(data + 6, 2);
    at = 8;
    if (channelLength > ListTrailer::CHANNEL_MAX || !has(channelLength))
        return refuse("the channel's length is wrong");
    ListTrailer& t = result.trailer;
    t.channel.assign(reinterpret_cast<const char*>(data + at), channelLength);
    at += channelLength;
    if (const std::string why = CheckChannel(t.channel); !why.empty())
        return refuse(why);
    if (!has(28))
        return refuse("the trailer's fields run past the end");
    t.version = Little(data + at, 8);
    t.issued = static_cast<int64_t>(Little(data + at + 8, 8));
    t.expires = static_cast<int64_t>(Little(data + at + 16, 8));
    const uint64_t count = Little(data + at + 24, 4);
    at += 28;
    if (t.expires <= t.issued)
        return refuse("the list expires before it was issued");
    if (count != entryCount)
        return refuse("the trailer gives " + std::to_string(count) + " hashes for " + std::to_string(entryCount) +
                      " entries");
    if (size - at != 32 * count)
        return refuse(size - at < 32 * count ? "the hashes run past the end" : "bytes follow the trailer");
    t.sha256.resize(count);
    for (auto& digest : t.sha256) {
        std::copy(data + at, data + at + 32, digest.begin());
        at += 32;
    }
    return result;
}

std::vector<uint8_t> TrailerBytes(const ListTrailer& trailer)
{
    std::vector<uint8_t> out(TAG, TAG + 4);
    Put(out, LAYOUT_VERSION, 2);
    Put(out, trailer.channel.size(), 2);
    out.insert(out.end(), trailer.channel.begin(), trailer.channel.end());
    Put(out, trailer.version, 8);
    Put(out, static_cast<uint64_t>(trailer.issued), 8);
    Put(out, static_cast<uint64_t>(trailer.expires), 8);
    Put(out, trailer.sha256.size(), 4);
    for (const auto& digest : trailer.sha256)
        out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

TrailedList ReadTrailedList(const uint8_t* data, uint32_t size)
{
    TrailedList list;
    list.manifest = ParseManifest(data, size);
    if (!list.manifest.error.empty())
        return list;
    list.trailer = ParseTrailer(data + list.manifest.end, size - list.manifest.end, list.manifest.entries.size());
    return list;
}
