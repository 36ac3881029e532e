// The freshness rules of a signed list.
#include "Freshness.h"

#include <algorithm>
#include <charconv>
#include <limits>

Freshness JudgeFreshness(const ListTrailer& list, const std::optional<RememberedList>& memory, uint64_t floor,
                         int64_t now)
{
    if (list.release < LowestRelease(memory, floor))
        return Freshness::Rollback;
    if (list.releaseExpires < ReferenceTime(memory, now))
        return Freshness::ReleaseExpired;
    if (list.expires < ReferenceTime(memory, now))
        return Freshness::Expired;
    return Freshness::Fresh;
}

KeySetFreshness JudgeKeySet(uint64_t version, int64_t expires, uint64_t rememberedVersion, int64_t reference)
{
    if (version < rememberedVersion)
        return KeySetFreshness::Older;
    if (expires < reference)
        return KeySetFreshness::Expired;
    return KeySetFreshness::Fresh;
}

uint64_t LowestRelease(const std::optional<RememberedList>& memory, uint64_t floor)
{
    return std::max(floor, memory ? memory->release : 0);
}

int64_t ReferenceTime(const std::optional<RememberedList>& memory, int64_t now)
{
    return std::max(now, memory ? memory->issued : now);
}

RememberedList Remember(const std::optional<RememberedList>& memory, const ListTrailer& list, int64_t now)
{
    const int64_t latest =
        now > std::numeric_limits<int64_t>::max() - ISSUED_MARGIN ? now : now + ISSUED_MARGIN;
    const int64_t issued = std::min(list.issued, latest);
    if (!memory)
        return {list.release, issued};
    return {std::max(memory->release, list.release), std::max(memory->issued, issued)};
}

std::string FormatRemembered(const RememberedList& memory)
{
    return std::to_string(memory.release) + " " + std::to_string(memory.issued);
}

std::optional<RememberedList> ParseRemembered(const std::string& text)
{
    RememberedList memory;
    const char* end = text.data() + text.size();
    const auto release = std::from_chars(text.data(), end, memory.release);
    if (release.ec != std::errc() || release.ptr == end || *release.ptr != ' ')
        return std::nullopt;
    const auto issued = std::from_chars(release.ptr + 1, end, memory.issued);
    if (issued.ec != std::errc() || issued.ptr != end)
        return std::nullopt;
    return memory;
}

std::string MemoryNameOf(const std::string& channel)
{
    return channel.empty() ? "release" : "release." + channel;
}
