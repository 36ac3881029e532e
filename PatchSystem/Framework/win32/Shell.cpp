// Starting a program with the shell, and a program held open from its check to its start. Win32
// code only.
#include "../Shell.h"

#include "Windows.h"

#include <shellapi.h>

namespace fw {

bool ShellOpen(const std::u16string& path, const std::u16string& parameters)
{
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", W(path), W(parameters), L"", SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

struct CHeldProgram::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string path;
};

CHeldProgram::CHeldProgram() : state_(std::make_unique<State>()) {}

CHeldProgram::~CHeldProgram()
{
    if (state_->file != INVALID_HANDLE_VALUE)
        ::CloseHandle(state_->file);
}

bool CHeldProgram::Open(const std::u16string& path, std::string& error)
{
    state_->path = path;
    // Reading is shared, so the system can still map the program to start it; writing and
    // deleting (and with it renaming) are not, for as long as the handle stays open.
    state_->file = ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (state_->file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "there is no such file"
                : code == ERROR_SHARING_VIOLATION ? "it is open for writing elsewhere"
                                                   : "it cannot be opened (error " + std::to_string(code) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(state_->file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = "it is not a regular file";
        return false;
    }
    return true;
}

long long CHeldProgram::Read(void* buffer, size_t count)
{
    DWORD read = 0;
    const DWORD wanted = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!::ReadFile(state_->file, buffer, wanted, &read, nullptr))
        return -1;
    return read;
}

bool CHeldProgram::Start(const std::u16string& parameters, std::string& error)
{
    // The handle is still open: the file that starts is the file that was read.
    if (!ShellOpen(state_->path, parameters)) {
        error = "the shell could not start it (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

} // namespace fw
