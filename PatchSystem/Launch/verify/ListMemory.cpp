// Reading and raising the launcher's memory of accepted lists.
#include "ListMemory.h"

#include <algorithm>
#include <charconv>

// Reads the remembered lists and key sets from the store and raises them, never replacing a higher
// version with a lower one. Each raise first reads what is stored, then writes only if that adds
// something. A value that cannot be read is reported apart from an absent one, and the raises
// leave it in place.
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
    // Text that does not parse counts as Unreadable rather than absent, which keeps RaiseMemory
    // from overwriting it.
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
    // The fields rise separately: stored 7 and 100 with seen 6 and 150 writes 7 and 150, while
    // seen 6 and 90 changes nothing and skips the write.
    if (now.value) {
        raised.release = std::max(raised.release, now.value->release);
        raised.issued = std::max(raised.issued, now.value->issued);
        if (raised == *now.value)
            return MemoryWrite::AlreadyHigher;
    }
    return store.Write(name, FormatRemembered(raised)) ? MemoryWrite::Raised : MemoryWrite::Failed;
}

namespace {

KeySetMemoryRead ReadKeySetValue(const fw::CRememberedValues& store, const std::string& name)
{
    const fw::RememberedText stored = store.Read(name);
    if (stored.state == fw::RememberedText::State::None)
        return {};
    std::optional<RememberedKeySet> value;
    if (stored.state == fw::RememberedText::State::Text)
        value = ParseRememberedKeySet(stored.text);
    // The value is empty both when the store could not read it and when its text did not parse, so
    // one test covers both.
    if (!value)
        return {MemoryRead::State::Unreadable, std::nullopt};
    return {MemoryRead::State::Remembered, value};
}

} // namespace

KeySetMemoryRead ReadKeySetMemory(const fw::CRememberedValues& store, const std::string& channel)
{
    KeySetMemoryRead read = ReadKeySetValue(store, KeySetMemoryNameOf(channel));
    // The empty channel's name is already the product-wide one, so a second read would add
    // nothing. An unreadable channel value is returned at once, so the product's value cannot hide
    // it.
    if (channel.empty() || read.state == MemoryRead::State::Unreadable)
        return read;
    // The whole product's version from an earlier launcher; one that carries a digest belongs to
    // the empty channel alone.
    const KeySetMemoryRead product = ReadKeySetValue(store, KEYSET_MEMORY_NAME);
    // The product's version wins only when strictly higher: at equal versions the channel's own
    // value stays, along with any statement it holds.
    if (product.state == MemoryRead::State::Remembered && !product.value->statement && product.value->version > 0 &&
        (!read.value || product.value->version > read.value->version))
        read = product;
    return read;
}

MemoryWrite RaiseKeySetMemory(const fw::CRememberedValues& store, const std::string& channel,
                              const RememberedKeySet& seen)
{
    const KeySetMemoryRead now = ReadKeySetMemory(store, channel);
    if (now.state == MemoryRead::State::Unreadable)
        return MemoryWrite::KeptUnreadable;
    // An equal version is written again only to add a missing statement: a bare 5 gives way to 5
    // with a digest, but a known statement is never replaced at the same version.
    if (now.value && (now.value->version > seen.version ||
                      (now.value->version == seen.version && (now.value->statement || !seen.statement))))
        return MemoryWrite::AlreadyHigher;
    // The write goes to the channel's own name even when the value compared came from the
    // product-wide one.
    return store.Write(KeySetMemoryNameOf(channel), FormatRememberedKeySet(seen)) ? MemoryWrite::Raised
                                                                                   : MemoryWrite::Failed;
}
