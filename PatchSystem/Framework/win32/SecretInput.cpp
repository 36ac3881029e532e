// A secret read from the console with echo off. Win32 code only.
#include "../SecretInput.h"

#include "../Utf.h"
#include "Windows.h"

#include <algorithm>

namespace fw {

namespace {

// A console handle, closed on every path.
struct Console {
    HANDLE handle;
    explicit Console(const wchar_t* name)
        : handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr))
    {
    }
    ~Console()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};

} // namespace

// Returns true with the typed line in secret, without its line ending, or false with a reason in
// error and secret empty.
bool ReadSecretFromTerminal(const std::string& prompt, std::string& secret, std::string& error)
{
    secret.clear();
    // Opened by name, these reach the console even when standard input or output is redirected.
    Console input(L"CONIN$"), output(L"CONOUT$");
    DWORD saved = 0;
    // The mode read here is what gets restored later. Without it the echo could not be put back,
    // so nothing is changed.
    if (input.handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(input.handle, &saved)) {
        error = "there is no console to ask on";
        return false;
    }
    if (!::SetConsoleMode(input.handle, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT)) {
        error = "the console's echo cannot be turned off";
        return false;
    }
    // The prompt is optional: if there is no output handle or the text doesn't convert, the read
    // goes ahead without it.
    std::u16string shown;
    if (output.handle != INVALID_HANDLE_VALUE && Utf8ToUtf16(prompt, shown))
        ::WriteConsoleW(output.handle, shown.data(), static_cast<DWORD>(shown.size()), nullptr, nullptr);
    wchar_t buffer[1024] = {};
    DWORD read = 0;
    const BOOL ok = ::ReadConsoleW(input.handle, buffer, 1023, &read, nullptr);
    ::SetConsoleMode(input.handle, saved);
    // With echo off, the user's Enter doesn't move the cursor, so the line break is written here.
    if (output.handle != INVALID_HANDLE_VALUE)
        ::WriteConsoleW(output.handle, L"\r\n", 2, nullptr, nullptr);
    std::u16string typed(U(buffer), ok ? read : 0);
    std::fill(std::begin(buffer), std::end(buffer), L'\0');
    const size_t end = typed.find_first_of(u"\r\n");
    // A line ending must be present. Input that fills all 1023 units without one is refused rather
    // than cut short, while Enter alone counts as an ended, empty line.
    const bool ended = ok && end != std::u16string::npos;
    if (ended)
        typed.resize(end);
    const bool converted = ended && Utf16ToUtf8(typed, secret);
    std::fill(typed.begin(), typed.end(), u'\0');
    if (!converted) {
        std::fill(secret.begin(), secret.end(), '\0');
        secret.clear();
        error = "nothing was typed";
        return false;
    }
    return true;
}

} // namespace fw
