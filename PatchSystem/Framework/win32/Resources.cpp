// Strings from the program file's string table. Win32 code only.
#include "../Resources.h"

#include "Windows.h"

namespace fw {

std::u16string LoadStringResource(unsigned id)
{
    wchar_t text[256] = {};
    ::LoadStringW(::GetModuleHandleW(nullptr), id, text, 256);
    return U(text);
}

} // namespace fw
