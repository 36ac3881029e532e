// Reading and raising the launcher's memory of accepted lists.
#include "ListMemory.h"

#include <algorithm>
#include <charconv>

MemoryRead ReadMemory(const fw::CRememberedValues& store, const std::string& name)
{
    const fw::RememberedText stored = store.Read(name);
    switch (stored.state) {
    case fw::RememberedText::State::None:
        return {};
    case fw::RememberedText::State::Unreadable:
        return {MemoryRead::State::Unreadable, std::nullopt};
    case fw::RememberedText::State::Text:
        break;
    }
    const std::optional<RememberedList> value = ParseRemembered(stored.text);
    if (!value)
        return {MemoryRead::State::Unreadable, std::nullopt};
    return {MemoryRead::State::Remembered, value};
}

MemoryWrite RaiseMemory(const fw::CRememberedValues& store, const std::string& name, const RememberedList& seen)
{
    const MemoryRead now = ReadMemory(store, name);
    if (now.state == MemoryRead::State::Unreadable)
        return MemoryWrite::KeptUnreadable;
    RememberedList raised = seen;
    if (now.value) {
        raised.release = std::max(raised.release, now.value->release);
        raised.issued = std::max(raised.issued, now.value->issued);
        if (raised == *now.value)
            return MemoryWrite::AlreadyHigher;
    }
    return store.Write(name, FormatRemembered(raised)) ? MemoryWrite::Raised : MemoryWrite::Failed;
}

KeySetMemoryRead ReadKeySetMemory(const fw::CRememberedValues& store)
{
    const fw::RememberedText stored = store.Read(KEYSET_MEMORY_NAME);
    if (stored.state == fw::RememberedText::State::None)
        return {};
    KeySetMemoryRead read{MemoryRead::State::Unreadable, 0};
    const char* end = stored.text.data() + stored.text.size();
    if (stored.state == fw::RememberedText::State::Text &&
        std::from_chars(stored.text.data(), end, read.version).ptr == end && !stored.text.empty())
        read.state = MemoryRead::State::Remembered;
    return read;
}

MemoryWrite RaiseKeySetMemory(const fw::CRememberedValues& store, uint64_t seen)
{
    const KeySetMemoryRead now = ReadKeySetMemory(store);
    if (now.state == MemoryRead::State::Unreadable)
        return MemoryWrite::KeptUnreadable;
    if (now.state == MemoryRead::State::Remembered && now.version >= seen)
        return MemoryWrite::AlreadyHigher;
    return store.Write(KEYSET_MEMORY_NAME, std::to_string(seen)) ? MemoryWrite::Raised : MemoryWrite::Failed;
}
