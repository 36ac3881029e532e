// A folder's owner and permission bits in the terms of the folder rules. POSIX code only.
#include "../FolderAccess.h"

#include "NativePath.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fw {

std::optional<FolderAccess> ReadFolderAccess(const std::u16string& path)
{
    std::string native;
    struct stat st {};
    if (!ToNativePath(path, native) || ::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // root stands for the administrators; the owner may change everything; a group or others with
    // the write bit may add, remove and rename what is inside.
    FolderAccess access;
    access.owner = st.st_uid == 0 ? Account::Administrators : st.st_uid == ::getuid() ? Account::Running : Account::Other;
    access.allowed.push_back({access.owner, rights::GENERIC_ALL});
    constexpr uint32_t write = rights::ADD_FILE | rights::ADD_SUBDIRECTORY | rights::DELETE_CHILD;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        access.allowed.push_back({Account::Other, write});
    return access;
}

bool ProtectFolder(const std::u16string& path)
{
    std::string native;
    return ToNativePath(path, native) && ::chmod(native.c_str(), 0755) == 0;
}

} // namespace fw
