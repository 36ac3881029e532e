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
    // What the written file was just before its writing handle closed.
    bool noted = false;
    BY_HANDLE_FILE_INFORMATION written{};

    void Close()
    {
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

CHeldProgram::CHeldProgram() : state_(std::make_unique<State>()) {}

CHeldProgram::~CHeldProgram()
{
    state_->Close();
}

bool CHeldProgram::Open(const std::u16string& path, std::string& error)
{
    state_->Close();
    state_->path = path;
    // The name itself, never what a link or another reparse point leads to. Reading is shared,
    // so the system can still map the program to start it; writing and deleting (and with it
    // renaming) are not, for as long as the handle stays open.
    state_->file = ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (state_->file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "there is no such file"
                : code == ERROR_SHARING_VIOLATION ? "it is open for writing elsewhere"
                                                   : "it cannot be opened (error " + std::to_string(code) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(state_->file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        state_->Close();
        error = "it is not a regular file";
        return false;
    }
    // Wine shows a Unix link as the file it leads to: the final path tells them apart.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !OpenedTheNameItself(state_->file, path)) {
        state_->Close();
        error = "it is a link";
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

void CHeldProgram::BeginWritten(long long)
{
    state_->Close();
    state_->noted = false;
}

void CHeldProgram::Append(const uint8_t*, size_t) {}

void CHeldProgram::NoteWritten(intptr_t handle)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    state_->noted = ::GetFileInformationByHandle(file, &state_->written) != 0;
}

bool CHeldProgram::HoldWritten(const std::u16string& path, std::string& error)
{
    if (!state_->noted) {
        error = "the written file could not be described";
        return false;
    }
    if (!Open(path, error))
        return false;
    // The writing handle had it alone until it closed, just before this open; in between, only
    // what may write the program folder (administrators) could have put another file in its place.
    BY_HANDLE_FILE_INFORMATION now{};
    if (!::GetFileInformationByHandle(state_->file, &now) ||
        now.dwVolumeSerialNumber != state_->written.dwVolumeSerialNumber ||
        now.nFileIndexHigh != state_->written.nFileIndexHigh || now.nFileIndexLow != state_->written.nFileIndexLow ||
        now.nFileSizeHigh != state_->written.nFileSizeHigh || now.nFileSizeLow != state_->written.nFileSizeLow) {
        state_->Close();
        error = "the file changed between its download and its check";
        return false;
    }
    return true;
}

bool CHeldProgram::Held() const
{
    return state_->file != INVALID_HANDLE_VALUE;
}

bool CHeldProgram::Start(const std::u16string& parameters, std::string& error)
{
    if (state_->file == INVALID_HANDLE_VALUE) {
        error = "nothing is held";
        return false;
    }
    // The handle is still open: the file that starts is the file that was read.
    if (!ShellOpen(state_->path, parameters)) {
        error = "the shell could not start it (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

} // namespace fw
