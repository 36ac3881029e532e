// System services over Win32 and Shlwapi. Win32 code only.
#include "../System.h"
#include "../MessageBox.h"
#include "../Utf.h"

#include "Windows.h"

#include <direct.h>
#include <io.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <stdio.h>

#include <cstdio>
#include <string>

namespace fw {

void RestrictLibrarySearch()
{
    // The DLLs that are not Windows' known DLLs are delay-loaded, so the first of them loads after this.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::u16string ProgramFileName()
{
    wchar_t buffer[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, buffer, MAX_PATH); // a name cut at MAX_PATH is used as it is
    buffer[MAX_PATH - 1] = L'\0';
    return U(buffer);
}

std::u16string RemoveFileSpec(const std::u16string& path)
{
    std::u16string copy = path;
    copy.push_back(u'\0');
    ::PathRemoveFileSpecW(reinterpret_cast<wchar_t*>(copy.data()));
    return std::u16string(copy.c_str());
}

bool MakeDirectory(const std::u16string& path)
{
    return ::_wmkdir(W(path)) == 0;
}

namespace {

// Writes all of `text` to `handle`, stopping at the first failure.
void WriteAll(HANDLE handle, const std::string& text)
{
    for (size_t written = 0; written < text.size();) {
        DWORD n = 0;
        if (!::WriteFile(handle, text.data() + written, static_cast<DWORD>(text.size() - written), &n, nullptr) || n == 0)
            return;
        written += n;
    }
}

} // namespace

void WriteStandardError(const std::string& text)
{
    std::fflush(stderr); // what the runtime holds goes first, in order
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        WriteAll(handle, text);
}

void ShowProgramText(const std::string& text)
{
    // A GUI program has a standard output only when its starter gave it one (a pipe, a file).
    HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    bool attached = false;
    if ((handle == nullptr || handle == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        attached = true;
        handle = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        ShowMessageBox(Widen(text), ApplicationName(), BoxIcon::None);
        return;
    }
    WriteAll(handle, text);
    if (attached) {
        ::CloseHandle(handle);
        ::FreeConsole();
    }
}

bool IsStandardErrorTerminal()
{
    return ::_isatty(::_fileno(stderr)) != 0;
}

std::vector<std::filesystem::path> ProgramArguments(int, char**)
{
    std::vector<std::filesystem::path> arguments;
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!list)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(list[i]);
    ::LocalFree(list);
    return arguments;
}

std::u16string AnsiToText(const char* text)
{
    wchar_t wide[255] = {};
    ::MultiByteToWideChar(::GetACP(), 0, text, -1, wide, 255);
    wide[254] = L'\0';
    return U(wide);
}

void PrintLine(const std::u16string& line)
{
    constexpr UINT KOREAN_CODE_PAGE = 949;
    const int length = ::WideCharToMultiByte(KOREAN_CODE_PAGE, 0, W(line), static_cast<int>(line.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(KOREAN_CODE_PAGE, 0, W(line), static_cast<int>(line.size()), bytes.data(), length, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int64_t LocalOffsetSeconds(int64_t utc)
{
    // Beyond what a file time holds (years 1601 to 30827) there is no local time to ask for.
    if (utc < -11644473600ll || utc > 910692730085ll)
        return 0;
    // The instant as a file time, and the same instant in local time: their difference.
    const uint64_t ticks = static_cast<uint64_t>(utc + 11644473600ll) * 10000000ull;
    const FILETIME stamp{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{}, local{};
    FILETIME localStamp{};
    if (!::FileTimeToSystemTime(&stamp, &universal) || !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) ||
        !::SystemTimeToFileTime(&local, &localStamp))
        return 0;
    const uint64_t localTicks = (static_cast<uint64_t>(localStamp.dwHighDateTime) << 32) | localStamp.dwLowDateTime;
    return (static_cast<int64_t>(localTicks) - static_cast<int64_t>(ticks)) / 10000000ll;
}

} // namespace fw
