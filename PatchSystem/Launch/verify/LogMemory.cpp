// The launcher's memory of the release log.
#include "LogMemory.h"

#include "../../PatchManifest/digest/HexText.h"

#include <charconv>

// Judges a log's checkpoint against the remembered one and keeps that memory as text in a value
// store. Judging neither reads nor writes the store, and raising compares sizes only, so a Larger
// step has to be proven before its checkpoint is raised. Raising goes through the same strict read
// as any other lookup, so text that does not parse blocks the write.
CheckpointStep JudgeCheckpoint(const Checkpoint& seen, const std::optional<RememberedCheckpoint>& memory)
{
    if (!memory)
        return CheckpointStep::Same;
    // With size 100 remembered, a seen size of 90 is a fork, and so is 100 with another root; 120
    // becomes Larger below.
    if (seen.size < memory->size || (seen.size == memory->size && seen.root != memory->root))
        return CheckpointStep::Fork;
    return seen.size == memory->size ? CheckpointStep::Same : CheckpointStep::Larger;
}

namespace {

std::string DigestPart(std::span<const uint8_t> bytes)
{
    const auto digest = fw::Sha256(bytes);
    return digest ? HexText(*digest).substr(0, 16) : std::string(16, '0');
}

std::string OriginPart(const std::string& origin)
{
    return DigestPart({reinterpret_cast<const uint8_t*>(origin.data()), origin.size()});
}

std::string ChannelPart(const std::string& channel)
{
    return channel.empty() ? std::string() : "." + channel;
}

} // namespace

std::string LogMemoryNameOf(const std::string& channel, const NoteVerifierKey& log)
{
    // The type byte is hashed ahead of the key, so equal key bytes under another type give another
    // name.
    std::vector<uint8_t> key{log.type};
    key.insert(key.end(), log.key.begin(), log.key.end());
    return "log." + OriginPart(log.name) + "-" + DigestPart(key) + ChannelPart(channel);
}

std::string OriginOnlyLogMemoryNameOf(const std::string& channel, const std::string& origin)
{
    return "log." + OriginPart(origin) + ChannelPart(channel);
}

std::string FormatRememberedCheckpoint(const RememberedCheckpoint& memory)
{
    return std::to_string(memory.size) + " " + HexText(memory.root);
}

std::optional<RememberedCheckpoint> ParseRememberedCheckpoint(const std::string& text)
{
    const size_t space = text.find(' ');
    if (space == std::string::npos || space == 0)
        return std::nullopt;
    RememberedCheckpoint memory;
    const auto read = std::from_chars(text.data(), text.data() + space, memory.size);
    // The number must fill everything before the space: "12x" stops at the "x" and is refused, as
    // is a value too large for 64 bits.
    if (read.ec != std::errc() || read.ptr != text.data() + space)
        return std::nullopt;
    const auto root = FromHexText(text.substr(space + 1));
    // The length check keeps the copy below within the fixed-size root.
    if (!root || root->size() != memory.root.size())
        return std::nullopt;
    std::copy(root->begin(), root->end(), memory.root.begin());
    return memory;
}

CheckpointMemoryRead ReadCheckpointMemory(const fw::CRememberedValues& store, const std::string& name)
{
    const fw::RememberedText stored = store.Read(name);
    if (stored.state == fw::RememberedText::State::None)
        return {};
    std::optional<RememberedCheckpoint> value;
    if (stored.state == fw::RememberedText::State::Text)
        value = ParseRememberedCheckpoint(stored.text);
    // Also reached when the store reports a state other than None or Text.
    if (!value)
        return {MemoryRead::State::Unreadable, std::nullopt};
    return {MemoryRead::State::Remembered, value};
}

MemoryWrite RaiseCheckpointMemory(const fw::CRememberedValues& store, const std::string& name,
                                  const RememberedCheckpoint& seen)
{
    const CheckpointMemoryRead now = ReadCheckpointMemory(store, name);
    if (now.state == MemoryRead::State::Unreadable)
        return MemoryWrite::KeptUnreadable;
    // An equal size stops here even with another root, so the root already stored stays.
    if (now.value && now.value->size >= seen.size)
        return MemoryWrite::AlreadyHigher;
    return store.Write(name, FormatRememberedCheckpoint(seen)) ? MemoryWrite::Raised : MemoryWrite::Failed;
}
