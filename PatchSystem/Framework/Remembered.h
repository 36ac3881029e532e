// What a program remembers between runs: a few named short texts, kept where only whoever may
// replace the program itself can write them. On Windows that is the machine's registry, under
// HKEY_LOCAL_MACHINE\SOFTWARE\<product> (the 64-bit view); on POSIX the file
// "<product>.remembered" beside the program, one "name=value" line each, replaced whole through a
// temporary file that is created new.
// Portable interface; bodies in win32/Remembered.cpp and posix/Remembered.cpp.
#pragma once

#include <optional>
#include <string>

namespace fw {

class CRememberedValues {
public:
    // `product`: letters, digits, blanks, ".", "_" and "-".
    explicit CRememberedValues(std::u16string product) : product_(std::move(product)) {}

    // The text under `name`; nothing when there is none or it cannot be read.
    std::optional<std::string> Read(const std::string& name) const;
    // Sets the text under `name` (no line breaks or "=" in either); false when it cannot be
    // written, and then what was there stays.
    bool Write(const std::string& name, const std::string& value) const;

private:
    std::u16string product_;
};

} // namespace fw
