// A folder's owner and access list read and set through the Windows security API. Win32 code only.
#include "../FolderAccess.h"

#include "Windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

namespace fw {

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

// The trustee TrustedInstaller runs as: NT SERVICE\TrustedInstaller.
constexpr wchar_t TRUSTED_INSTALLER[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

class Accounts {
public:
    Accounts()
    {
        ::ConvertStringSidToSidW(TRUSTED_INSTALLER, &installer_);
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            const std::unique_ptr<void, HandleCloser> held(token);
            DWORD size = 0;
            if (::GetTokenInformation(token, TokenUser, user_, sizeof user_, &size))
                running_ = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
        }
    }
    ~Accounts() { ::LocalFree(installer_); }
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    Account Of(PSID sid) const
    {
        if (!sid || !::IsValidSid(sid))
            return Account::Other;
        if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            return Account::Administrators;
        if (::IsWellKnownSid(sid, WinLocalSystemSid))
            return Account::System;
        if (installer_ && ::EqualSid(sid, installer_))
            return Account::TrustedInstaller;
        if (running_ && ::EqualSid(sid, running_))
            return Account::Running;
        return Account::Other;
    }

private:
    PSID installer_ = nullptr;
    alignas(TOKEN_USER) unsigned char user_[512] = {};
    PSID running_ = nullptr;
};

} // namespace

std::optional<FolderAccess> ReadFolderAccess(const std::u16string& path)
{
    // The folder itself, never what a link of its name leads to.
    const HANDLE opened = ::CreateFileW(W(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::unique_ptr<void, HandleCloser> folder(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    const Accounts accounts;
    FolderAccess access;
    access.owner = accounts.Of(owner);
    access.unrestricted = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            return std::nullopt;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Deny entries are not counted on (the rules ask only what is allowed), nor entries that
        // only pass to what is inside.
        if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
            (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        access.allowed.push_back(
            {accounts.Of(const_cast<DWORD*>(&allowed->SidStart)), static_cast<uint32_t>(allowed->Mask)});
    }
    return access;
}

bool ProtectFolder(const std::u16string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return false;
    std::wstring name(W(path));
    return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

} // namespace fw
