// The freshness rules of a signed list.
#include "Freshness.h"

#include "../RunRecord.h"

#include "../../PatchManifest/digest/HexText.h"

#include <algorithm>
#include <charconv>
#include <limits>

// Judges signed lists and key sets against remembered values, a floor and a reference time, and
// turns those memories into stored text and back. JudgeFreshness and FreshnessRefusal take their
// bounds from the same two helpers, LowestRelease and ReferenceTime, so a logged refusal names the
// bound that was applied. Once a list is accepted, Remember merges it into the memory that later
// judgements use. No state is kept here: memory and time come in as arguments.
Freshness JudgeFreshness(const ListTrailer& list, const std::optional<RememberedList>& memory, uint64_t floor,
                         int64_t now)
{
    // The release is judged before either expiry, so a list that is both too old and expired reads
    // as Rollback. With a bound of 7, release 6 is refused and release 7 goes on.
    if (list.release < LowestRelease(memory, floor))
        return Freshness::Rollback;
    if (list.releaseExpires < ReferenceTime(memory, now))
        return Freshness::ReleaseExpired;
    if (list.expires < ReferenceTime(memory, now))
        return Freshness::Expired;
    return Freshness::Fresh;
}

std::string FreshnessRefusal(Freshness judged, const ListTrailer& list, const std::optional<RememberedList>& memory,
                             uint64_t floor, int64_t now)
{
    const std::string reference =
        TimeText(ReferenceTime(memory, now)) + " UTC (the later of the clock and the remembered issued time)";
    switch (judged) {
    case Freshness::Rollback:
        return "refused as older: release " + std::to_string(list.release) + " is below " +
               std::to_string(LowestRelease(memory, floor)) + " (the remembered release, or the build's floor " +
               std::to_string(floor) + ")";
    case Freshness::ReleaseExpired:
        return "refused as an expired release: the release keys vouch for release " + std::to_string(list.release) +
               " until " + TimeText(list.releaseExpires) + " UTC, before the reference " + reference;
    case Freshness::Expired:
        return "refused as expired: expires " + TimeText(list.expires) + " UTC, before the reference " + reference;
    case Freshness::Fresh:
        break;
    }
    return "fresh";
}

KeySetFreshness JudgeKeySet(uint64_t version, const std::array<uint8_t, 32>& statement, int64_t expires,
                            const std::optional<RememberedKeySet>& memory, uint64_t floor, int64_t reference)
{
    // The floor comes before the memory: version 3 with floor 5 and remembered version 4 is
    // BelowFloor, not Older.
    if (version < floor)
        return KeySetFreshness::BelowFloor;
    if (memory && version < memory->version)
        return KeySetFreshness::Older;
    // Two statements can be compared only when the remembered one is known; a memory of the
    // version alone lets an equal version through to the expiry test.
    if (memory && version == memory->version && memory->statement && *memory->statement != statement)
        return KeySetFreshness::Twin;
    if (expires < reference)
        return KeySetFreshness::Expired;
    return KeySetFreshness::Fresh;
}

uint64_t LowestRelease(const std::optional<RememberedList>& memory, uint64_t floor)
{
    // With nothing remembered, zero stands in and the floor decides alone; floor 5 with remembered
    // release 9 gives 9.
    return std::max(floor, memory ? memory->release : 0);
}

int64_t ReferenceTime(const std::optional<RememberedList>& memory, int64_t now)
{
    // With nothing remembered, the clock is compared with itself and so comes back unchanged, even
    // when negative.
    return std::max(now, memory ? memory->issued : now);
}

RememberedList Remember(const std::optional<RememberedList>& memory, const ListTrailer& list, int64_t now)
{
    // The sum would overflow for a clock within the margin of the largest value, so there the
    // clock itself is the cap. At clock 1000000, an issued time of 2000000 is remembered as
    // 1086400.
    const int64_t latest =
        now > std::numeric_limits<int64_t>::max() - ISSUED_MARGIN ? now : now + ISSUED_MARGIN;
    const int64_t issued = std::min(list.issued, latest);
    if (!memory)
        return {list.release, issued};
    // Each maximum is taken on its own: remembered 5 and 200 with a list of 6 and 100 gives 6 and
    // 200.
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
    // The end must be ruled out before the separator is read through the pointer.
    if (release.ec != std::errc() || release.ptr == end || *release.ptr != ' ')
        return std::nullopt;
    const auto issued = std::from_chars(release.ptr + 1, end, memory.issued);
    // The number must reach the end of the text and start right after the single space, so "7
    // 100x" and a doubled space are both rejected.
    if (issued.ec != std::errc() || issued.ptr != end)
        return std::nullopt;
    return memory;
}

std::string MemoryNameOf(const std::string& channel)
{
    return channel.empty() ? "release" : "release." + channel;
}

std::string FormatRememberedKeySet(const RememberedKeySet& memory)
{
    const std::string version = std::to_string(memory.version);
    return memory.statement ? version + " " + HexText(*memory.statement) : version;
}

std::optional<RememberedKeySet> ParseRememberedKeySet(const std::string& text)
{
    RememberedKeySet memory;
    const char* end = text.data() + text.size();
    const auto version = std::from_chars(text.data(), end, memory.version);
    if (version.ec != std::errc() || text.empty())
        return std::nullopt;
    if (version.ptr == end)
        return memory;
    const std::optional<std::vector<uint8_t>> digest = FromHexText(std::string_view(version.ptr + 1, end));
    std::array<uint8_t, 32> statement{};
    // The copy below fills a fixed array, so exactly 32 bytes must have been decoded.
    if (*version.ptr != ' ' || !digest || digest->size() != statement.size())
        return std::nullopt;
    std::copy(digest->begin(), digest->end(), statement.begin());
    memory.statement = statement;
    return memory;
}

std::string KeySetMemoryNameOf(const std::string& channel)
{
    return channel.empty() ? KEYSET_MEMORY_NAME : std::string(KEYSET_MEMORY_NAME) + "." + channel;
}
