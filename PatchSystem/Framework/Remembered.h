// What a program remembers between runs: a few named short texts, kept where only whoever may
// replace the program itself (or, on POSIX, the player it runs for) can write them, in a place
// that is the program's alone and outlives an upgrade. On Windows that is the machine's registry,
// HKEY_LOCAL_MACHINE\SOFTWARE\<product>\Launcher memory (the 64-bit view); on POSIX the file
// "<state>/<product>/launcher-memory" in the player's state folder ($XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state), one "name=value" line each, replaced whole through a
// temporary file that is created new. A write is durable before it returns true (the registry key
// flushed; the file committed, its folder synced).
// Portable interface; bodies in win32/Remembered.cpp and posix/Remembered.cpp.
#pragma once

#include <optional>
#include <string>

namespace fw {

// What is stored under a name: nothing, a text, or something that cannot be read as one (a
// registry value of another type or size, a store that cannot be read).
struct RememberedText {
    enum class State { None, Text, Unreadable };
    State state = State::None;
    std::string text; // with State::Text
};

class CRememberedValues {
public:
    // `product`: letters, digits, blanks, ".", "_" and "-".
    explicit CRememberedValues(std::u16string product) : product_(std::move(product)) {}

    RememberedText Read(const std::string& name) const;
    // Sets the text under `name` (no line breaks or "=" in either); false when it cannot be
    // written, and then what was there stays.
    bool Write(const std::string& name, const std::string& value) const;
    // Where the values live, for whoever has to look at them.
    std::u16string Where() const;
    // Whether the place of the values can be trusted to hold only what this program wrote: false,
    // with which folder and why in `why`, when on POSIX the player's state folder or the product's
    // folder in it belongs to another account or another account can write it (then nothing is
    // read from it or written to it). Always true on Windows, where the key is the system's.
    bool Trusted(std::string& why) const;

private:
    std::u16string product_;
};

} // namespace fw
