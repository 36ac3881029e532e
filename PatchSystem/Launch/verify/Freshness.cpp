// The freshness rules of a signed list.
#include "Freshness.h"

#include "../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>

Freshness JudgeFreshness(const ListTrailer& list, const std::optional<RememberedList>& memory, uint64_t floor,
                         int64_t now)
{
    const uint64_t lowest = std::max(floor, memory ? memory->version : 0);
    if (list.version < lowest)
        return Freshness::Rollback;
    const int64_t reference = std::max(now, memory ? memory->issued : now);
    if (list.expires < reference)
        return Freshness::Expired;
    return Freshness::Fresh;
}

RememberedList Remember(const std::optional<RememberedList>& memory, const ListTrailer& list)
{
    if (!memory)
        return {list.version, list.issued};
    return {std::max(memory->version, list.version), std::max(memory->issued, list.issued)};
}

std::string FormatRemembered(const RememberedList& memory)
{
    return std::to_string(memory.version) + " " + std::to_string(memory.issued);
}

std::optional<RememberedList> ParseRemembered(const std::string& text)
{
    RememberedList memory;
    const char* end = text.data() + text.size();
    const auto version = std::from_chars(text.data(), end, memory.version);
    if (version.ec != std::errc() || version.ptr == end || *version.ptr != ' ')
        return std::nullopt;
    const auto issued = std::from_chars(version.ptr + 1, end, memory.issued);
    if (issued.ec != std::errc() || issued.ptr != end)
        return std::nullopt;
    return memory;
}

std::string MemoryNameOf(const fw::P256Point& key)
{
    const auto digest = fw::Sha256(key);
    return "list-" + (digest ? HexText(std::span(*digest).first(16)) : std::string());
}
