// The program's string table. Portable interface; on Windows the strings are resources of the
// program file, on POSIX the program supplies the same table as data.
#pragma once

#include <string>

namespace fw {

struct StringResource {
    unsigned id;
    const char16_t* text;
};

// The string `id` of the program's table; empty when there is none.
std::u16string LoadStringResource(unsigned id);

// POSIX only: the program's table, ended by an entry with a null text. Defined by the program.
const StringResource* ApplicationStringTable();

} // namespace fw
