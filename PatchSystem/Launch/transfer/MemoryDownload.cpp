// Download of a whole object into memory.
#include "../PatchServer.h"

#include "MemorySink.h"

#include <algorithm>

namespace {
// The size handed back is 32 bits, and the zero byte must fit behind the body.
constexpr size_t LARGEST_BODY = 0xfffffffeu;
constexpr FailureCaption LIST_REPORT{u" : download list", false};

// One GET of `objectPath` into memory: `announced` (the size query's answer, or 0) sizes the first
// allocation, `bound` caps the body. The outputs as DownloadToMemory gives them; after a status
// other than 200, `size` is `announced`.
bool FetchToMemory(const CPatchServer& server, const std::u16string& objectPath, uint32_t announced, size_t bound,
                   std::optional<std::vector<uint8_t>>& buffer, uint32_t& size, fw::CacheUse cache,
                   FetchOutcome* outcome, fw::SteadyClock::time_point deadline)
{
    MemorySink sink(announced, std::min<size_t>(bound, LARGEST_BODY));
    const FetchOutcome fetched = server.Fetch(objectPath, sink, LIST_REPORT, cache, fw::TransferPace{deadline});
    if (outcome)
        *outcome = fetched;
    switch (fetched.end) {
    case FetchEnd::Failed:
        return false;
    case FetchEnd::Status:
        size = announced;
        return true;
    case FetchEnd::NotWanted:
    case FetchEnd::Body:
        break;
    }
    // The size handed back is what arrived, whatever the size query said.
    buffer = sink.Take();
    size = static_cast<uint32_t>(buffer->size() - 1);
    return true;
}

} // namespace

bool CPatchServer::DownloadToMemory(const std::u16string& objectPath, std::optional<std::vector<uint8_t>>& buffer,
                                    uint32_t& size, fw::CacheUse cache, FetchOutcome* outcome,
                                    std::optional<fw::SteadyClock::time_point> deadline) const
{
    // The outputs are written only when the operation runs to its end; every failure leaves
    // them cleared.
    buffer.reset();
    size = 0;
    if (!deadline)
        deadline = fw::SteadyClock::now() + std::chrono::milliseconds(limits.listDeadlineMs);
    const uint32_t reported = getFileSize(objectPath, cache, deadline);
    return FetchToMemory(*this, objectPath, reported, limits.manifestMaxBytes, buffer, size, cache, outcome, *deadline);
}

bool CPatchServer::DownloadSmall(const std::u16string& objectPath, size_t bound,
                                 std::optional<std::vector<uint8_t>>& buffer, uint32_t& size, FetchOutcome& outcome,
                                 fw::SteadyClock::time_point deadline) const
{
    buffer.reset();
    size = 0;
    return FetchToMemory(*this, objectPath, 0, bound, buffer, size, fw::CacheUse::Any, &outcome, deadline);
}
