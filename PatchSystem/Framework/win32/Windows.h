// The one place where <windows.h> is included. Win32 code only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace fw {

// On Windows a char16_t buffer is a wchar_t buffer: both are UTF-16 code units.
inline const wchar_t* W(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline const char16_t* U(const wchar_t* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

// Whether `handle` is open on the file named `path` itself, not on what a link of that name leads
// to (Wine follows links even where Windows would open the link): its final path is the name's
// own long, full path. False when either cannot be had. In CFile.cpp.
bool OpenedTheNameItself(HANDLE handle, const std::u16string& path);

} // namespace fw
