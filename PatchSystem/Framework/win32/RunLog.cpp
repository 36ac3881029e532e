// The run log's place under ProgramData, and reading it without following links. Win32 code only.
#include "../RunLog.h"

#include "Windows.h"

#include "../FolderAccess.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace fw {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The machine's ProgramData folder, from the system's own record (never from the environment,
// which whoever starts the program chooses).
std::wstring ProgramData()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

} // namespace

std::optional<std::filesystem::path> RunLogFolder(const std::u16string& product, bool make)
{
    const std::wstring programData = ProgramData();
    if (programData.empty() || product.empty())
        return std::nullopt;
    const std::wstring folder = programData + L"\\" + W(product);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!make)
            return std::filesystem::path(folder);
        // Owned by Administrators, who change it, as SYSTEM does; users read it.
        if (!MakeProtectedFolder(U(folder.c_str())))
            return std::nullopt;
        return std::filesystem::path(folder);
    }
    // Made before: by whoever could, since every user may make folders in ProgramData. Judged by
    // its access list, not its owner alone: a folder of another account gets no log; one that
    // administrators (or this elevated program's own account) own but others may change gets the
    // rights it is made with, its owner becoming Administrators, before anything is written.
    const std::u16string name = U(folder.c_str());
    const std::optional<FolderAccess> access = ReadFolderAccess(name);
    if (!access || access->owner == Account::Other)
        return std::nullopt;
    if (JudgeAdministratorsFolder(*access, false).empty())
        return std::filesystem::path(folder);
    if (!make || !ProtectFolder(name))
        return std::nullopt;
    const std::optional<FolderAccess> repaired = ReadFolderAccess(name);
    if (!repaired || !JudgeAdministratorsFolder(*repaired, true).empty())
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::optional<std::string> ReadPlainFile(const std::filesystem::path& path, size_t limit)
{
    const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const OwnedHandle file(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nNumberOfLinks != 1 || info.nFileSizeHigh != 0 || info.nFileSizeLow > limit)
        return std::nullopt;
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD got = 0;
    if (!bytes.empty() && (!::ReadFile(opened, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size()))
        return std::nullopt;
    return bytes;
}

bool RemoveName(const std::filesystem::path& path)
{
    return ::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

} // namespace fw
