// The run log's place under ProgramData, and reading it without following links. Win32 code only.
#include "../RunLog.h"

#include "Windows.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

namespace fw {

namespace {

// Administrators and SYSTEM change it; users read it.
constexpr wchar_t FOLDER_RIGHTS[] = L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)";

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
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

// Whether Administrators, SYSTEM or the account this program runs as owns `path`: anyone else
// could give themself the right to write there.
bool OwnedByAdministrators(const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid))
        return true;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const OwnedHandle tokenHeld(token);
    alignas(TOKEN_USER) unsigned char buffer[512];
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        return false;
    return ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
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
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(FOLDER_RIGHTS, SDDL_REVISION_1, &descriptor,
                                                                    nullptr))
            return std::nullopt;
        const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
        SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
        if (!::CreateDirectoryW(folder.c_str(), &security))
            return std::nullopt;
        return std::filesystem::path(folder);
    }
    // Made before: by whoever could, since every user may make folders in ProgramData.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !OwnedByAdministrators(folder))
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
