// The sink of a download into memory.
#include "MemorySink.h"

#include "../../Framework/Exceptions.h"

#include <algorithm>

namespace {
// The announced size is trusted for the first allocation only up to this much; the buffer grows as
// bytes actually arrive.
constexpr uint32_t INITIAL_RESERVE_LIMIT = 1u << 20;
} // namespace

bool MemorySink::Begin()
{
    // Nothing from the server is held beyond the bound, however long the body says or turns out to be.
    if (announced_ > bound_)
        throw fw::CMemoryException();
    body_.reserve(std::min(announced_, INITIAL_RESERVE_LIMIT) + 1);
    return true;
}

bool MemorySink::Commit(size_t count)
{
    if (body_.size() + count > bound_)
        throw fw::CMemoryException();
    body_.insert(body_.end(), chunk_, chunk_ + count);
    return true;
}

void MemorySink::End()
{
    body_.push_back(0);
}
