// The one place that reads and raises what a launcher remembers of the lists it accepted. What it
// remembers never goes down: a value is written only when it is higher than what is stored,
// re-read just before the write, and a stored value that cannot be read is kept as it is.
#pragma once

#include "Freshness.h"

#include "../../Framework/Remembered.h"

#include <optional>
#include <string>

struct MemoryRead {
    enum class State { Nothing, Remembered, Unreadable };
    State state = State::Nothing;
    std::optional<RememberedList> value; // with State::Remembered
};

// What is stored under `name`. A text that is not the stored form (FormatRemembered) is Unreadable.
MemoryRead ReadMemory(const fw::CRememberedValues& store, const std::string& name);

enum class MemoryWrite {
    Raised,         // written: higher than what was stored in at least one field
    AlreadyHigher,  // what is stored is already as high in both fields; nothing written
    KeptUnreadable, // what is stored cannot be read; it stays, nothing written
    Failed,         // the store refused the write; what was there stays
};

// Raises what is stored under `name` to at least `seen`, field by field, reading it again first.
MemoryWrite RaiseMemory(const fw::CRememberedValues& store, const std::string& name, const RememberedList& seen);

// The key set remembered for `channel` (KeySetMemoryNameOf), by the same rules: something that is
// not the stored form is Unreadable, kept, and judged as nothing remembered. For a named channel a
// bare version that an earlier launcher kept for the whole product counts too, when it is higher.
struct KeySetMemoryRead {
    MemoryRead::State state = MemoryRead::State::Nothing;
    std::optional<RememberedKeySet> value; // with State::Remembered
};
KeySetMemoryRead ReadKeySetMemory(const fw::CRememberedValues& store, const std::string& channel);
// Raises the channel's key set memory to `seen`, reading it again first: a higher version is
// written, and so is the statement's digest of an equal version remembered without one; nothing
// else ever replaces what is there.
MemoryWrite RaiseKeySetMemory(const fw::CRememberedValues& store, const std::string& channel,
                              const RememberedKeySet& seen);
