// Starting a program with the shell. Win32 code only.
#include "../Shell.h"

#include "Windows.h"

#include <shellapi.h>

namespace fw {

bool ShellOpen(const std::u16string& path, const std::u16string& parameters)
{
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", W(path), W(parameters), L"", SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace fw
