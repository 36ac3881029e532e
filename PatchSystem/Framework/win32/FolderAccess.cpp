// A folder's owner and access list read and set through the Windows security API. Win32 code only.
#include "../FolderAccess.h"

#include "Windows.h"
#include "AccessList.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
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

namespace {

// Where the SID of an allow entry lies, or nothing when the entry is not one that allows (or its
// SID does not fit in it). Plain and callback entries hold it after the mask; object entries
// after their flags and the object types those flags say are present.
PSID AllowedSid(const ACE_HEADER* header)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    size_t offset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        if (header->AceSize < offset + sizeof(DWORD))
            return nullptr;
        DWORD flags = 0;
        std::memcpy(&flags, bytes + offset, sizeof flags);
        offset += sizeof(DWORD) + ((flags & ACE_OBJECT_TYPE_PRESENT) ? sizeof(GUID) : 0) +
                  ((flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) ? sizeof(GUID) : 0);
        break;
    }
    default:
        return nullptr;
    }
    if (header->AceSize < offset + 8)
        return nullptr;
    PSID sid = const_cast<uint8_t*>(bytes + offset);
    return ::IsValidSid(sid) && offset + ::GetLengthSid(sid) <= header->AceSize ? sid : nullptr;
}

bool IsAllowType(BYTE type)
{
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

} // namespace

std::optional<FolderAccess> AccessOf(PSID owner, PACL dacl)
{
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
        // only pass to what is inside. An allow entry whose account cannot be read counts as
        // another account's full control.
        if (!IsAllowType(header->AceType) || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const PSID sid = AllowedSid(header);
        ACCESS_MASK mask = 0;
        std::memcpy(&mask, reinterpret_cast<const uint8_t*>(header) + sizeof(ACE_HEADER), sizeof mask);
        if (sid)
            access.allowed.push_back({accounts.Of(sid), static_cast<uint32_t>(mask)});
        else
            access.allowed.push_back({Account::Other, rights::GenericAll});
    }
    return access;
}

FolderLook LookAtFolder(const std::u16string& path)
{
    FolderLook look;
    // The folder itself, never what a link of its name leads to.
    const HANDLE opened = ::CreateFileW(W(path), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        look.state = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FolderLook::State::Missing
                                                                                  : FolderLook::State::Unreadable;
        return look;
    }
    const std::unique_ptr<void, HandleCloser> folder(opened);
    look.state = FolderLook::State::Unreadable;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return look;
    // Wine shows a Unix link as the folder it leads to: the final path tells them apart.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !OpenedTheNameItself(opened, path)) {
        look.state = FolderLook::State::Link;
        return look;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return look;
    const std::unique_ptr<void, LocalFreeDeleter> held(descriptor);
    const std::optional<FolderAccess> access = AccessOf(owner, dacl);
    if (!access)
        return look;
    look.access = *access;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(W(path + u"\\*"), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    look.empty = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                look.empty = false;
        } while (look.empty && ::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    look.state = FolderLook::State::Folder;
    return look;
}

bool RunningAccountOwnsTheSystem()
{
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::optional<FolderAccess> access = ReadFolderAccess(U(system));
    return access && access->owner == Account::Running;
}

namespace {

constexpr wchar_t FOLDER_RIGHTS[] = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)";
constexpr wchar_t ENTRY_RIGHTS[] = L"O:BAD:PAI(A;;FA;;;BA)(A;;FA;;;SY)(A;;GRGX;;;BU)";

using OwnedDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

OwnedDescriptor Descriptor(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return OwnedDescriptor();
    return OwnedDescriptor(descriptor);
}

// Taking over what another account owns needs the right to set an owner, which administrators
// hold but is off until asked for.
void EnableTakingOwnership()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    const std::unique_ptr<void, HandleCloser> held(token);
    TOKEN_PRIVILEGES privileges{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    for (const wchar_t* name : {L"SeTakeOwnershipPrivilege", L"SeRestorePrivilege"})
        if (::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
            ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
}

// An entry opened on itself, never through a link: its handle, whether it is a folder, and
// whether it is something a walk must not go through.
struct Entry {
    std::unique_ptr<void, HandleCloser> handle;
    bool folder = false;
    bool link = false;
};

Entry Open(const std::u16string& path, DWORD access)
{
    Entry entry;
    const HANDLE opened = ::CreateFileW(W(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return entry;
    entry.handle.reset(opened);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(opened, &info)) {
        entry.handle.reset();
        return entry;
    }
    entry.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A reparse point (a junction or a link), a name that leads elsewhere (Wine opens what a link
    // leads to), or a file that has other names elsewhere.
    entry.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !OpenedTheNameItself(opened, path) ||
                 (!entry.folder && info.nNumberOfLinks > 1);
    return entry;
}

// Calls `visit` for every entry inside `folder` (a path), depth first, folders before what they
// hold; stops at the first false.
template <typename Visit>
bool EachEntry(const std::u16string& folder, Visit&& visit)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(W(folder + u"\\*"), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    struct Closer {
        HANDLE search;
        ~Closer() { ::FindClose(search); }
    } closer{search};
    do {
        const std::u16string name = U(found.cFileName);
        if (name == u"." || name == u"..")
            continue;
        if (!visit(folder + u"\\" + name))
            return false;
    } while (::FindNextFileW(search, &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

} // namespace

bool MakeProtectedFolder(const std::u16string& path)
{
    const OwnedDescriptor descriptor = Descriptor(FOLDER_RIGHTS);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
    return ::CreateDirectoryW(W(path), &security) != FALSE;
}

std::u16string FindLinkInside(const std::u16string& path)
{
    std::u16string found;
    const auto visit = [&](const std::u16string& entryPath, auto&& self) -> bool {
        const Entry entry = Open(entryPath, FILE_READ_ATTRIBUTES);
        if (!entry.handle) {
            found = u"?" + entryPath;
            return false;
        }
        if (entry.link) {
            found = entryPath;
            return false;
        }
        return !entry.folder || EachEntry(entryPath, [&](const std::u16string& inner) { return self(inner, self); });
    };
    if (!EachEntry(path, [&](const std::u16string& entry) { return visit(entry, visit); }) && found.empty())
        found = u"?" + path;
    return found;
}

bool ProtectEntriesInside(const std::u16string& path, std::u16string& failed)
{
    EnableTakingOwnership();
    const OwnedDescriptor descriptor = Descriptor(ENTRY_RIGHTS);
    if (!descriptor) {
        failed = path;
        return false;
    }
    const auto visit = [&](const std::u16string& entryPath, auto&& self) -> bool {
        const Entry entry = Open(entryPath, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
        // The object's own security only: nothing is passed on to what it holds.
        if (!entry.handle || entry.link ||
            !::SetKernelObjectSecurity(entry.handle.get(),
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                           PROTECTED_DACL_SECURITY_INFORMATION,
                                       descriptor.get())) {
            failed = entryPath;
            return false;
        }
        return !entry.folder || EachEntry(entryPath, [&](const std::u16string& inner) { return self(inner, self); });
    };
    if (EachEntry(path, [&](const std::u16string& entry) { return visit(entry, visit); }))
        return true;
    if (failed.empty())
        failed = path;
    return false;
}

bool ProtectFolder(const std::u16string& path)
{
    EnableTakingOwnership();
    // The folder's own security, through a handle on the folder itself: nothing is passed on to
    // what it holds, and a link is never followed.
    const OwnedDescriptor descriptor = Descriptor(FOLDER_RIGHTS);
    const Entry folder = Open(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
    return descriptor && folder.handle && folder.folder && !folder.link &&
           ::SetKernelObjectSecurity(folder.handle.get(),
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     descriptor.get());
}

} // namespace fw
