// A folder's owner and permission bits in the terms of the folder rules. POSIX code only.
#include "../FolderAccess.h"

#include "NativePath.h"

#include "../Utf.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

// Reads and sets the owner and mode bits of folders. LookAtFolder turns them into a FolderLook
// with a state, an owner and access entries; ProtectFolder and MakeProtectedFolder set one folder
// to 0755. FindLinkInside and ProtectEntriesInside walk a whole tree through EachEntry, each with
// a visitor that calls itself for subfolders and stops at the first entry it refuses. Entries are
// examined with lstat, so a link is seen as a link and not followed by the walk.
FolderLook LookAtFolder(const std::u16string& path)
{
    FolderLook look;
    std::string native;
    struct stat st {};
    if (!ToNativePath(path, native) || ::lstat(native.c_str(), &st) != 0) {
        look.state = errno == ENOENT ? FolderLook::State::Missing : FolderLook::State::Unreadable;
        return look;
    }
    if (S_ISLNK(st.st_mode)) {
        look.state = FolderLook::State::Link;
        return look;
    }
    // Set ahead of the checks below, so that the early returns for something that is not a folder,
    // or cannot be listed, report Unreadable. Folder is set after the listing.
    look.state = FolderLook::State::Unreadable;
    if (!S_ISDIR(st.st_mode))
        return look;
    // root stands for the administrators; the owner may change everything; a group or others with
    // the write bit may add, remove and rename what is inside.
    FolderAccess& access = look.access;
    // The test for root comes first: a folder of root's is the administrators' even when the
    // process itself runs as root.
    access.owner = st.st_uid == 0 ? Account::Administrators : st.st_uid == ::getuid() ? Account::Running : Account::Other;
    access.allowed.push_back({access.owner, rights::GenericAll});
    constexpr uint32_t write = rights::AddFile | rights::AddSubdirectory | rights::DeleteChild;
    // Group and others are not told apart: 0775 and 0757 both add this entry, 0755 adds none.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        access.allowed.push_back({Account::Other, write});
    DIR* opened = ::opendir(native.c_str());
    if (!opened)
        return look;
    look.empty = true;
    while (const dirent* entry = ::readdir(opened))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            look.empty = false;
    ::closedir(opened);
    look.state = FolderLook::State::Folder;
    return look;
}

bool RunningAccountOwnsTheSystem()
{
    return ::getuid() == 0; // root stands for the administrators here
}

bool ProtectFolder(const std::u16string& path)
{
    std::string native;
    return ToNativePath(path, native) && ::chmod(native.c_str(), 0755) == 0;
}

bool MakeProtectedFolder(const std::u16string& path)
{
    std::string native;
    // mkdir's mode is cut by the umask, so chmod sets it again: under a umask of 077 the folder
    // starts as 0700 and ends as 0755. A folder that already exists makes mkdir fail, and the
    // result is false.
    return ToNativePath(path, native) && ::mkdir(native.c_str(), 0755) == 0 && ::chmod(native.c_str(), 0755) == 0;
}

namespace {

// Calls `visit` with every entry of the folder `native`, depth first; stops at the first false.
template <typename Visit>
bool EachEntry(const std::string& native, Visit&& visit)
{
    // Lists one folder; going deeper is up to the visitor, which calls this again for a subfolder.
    // False means either that the folder could not be opened or that the visitor stopped.
    DIR* opened = ::opendir(native.c_str());
    if (!opened)
        return false;
    // Closes the folder on every way out, the early return and an exception from the visitor
    // included.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{opened};
    while (const dirent* entry = ::readdir(opened)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !visit(native + "/" + name))
            return false;
    }
    return true;
}

std::u16string Text(const std::string& native)
{
    std::u16string text;
    // A name that is not UTF-8 becomes "?", not an empty text, because FindLinkInside's callers
    // would read an empty result as nothing found.
    return Utf8ToUtf16(native, text) ? text : u"?";
}

} // namespace

// Returns the first link found, or an empty text when there is none. A "?" before the path means
// that the tree could not be read to its end.
std::u16string FindLinkInside(const std::u16string& path)
{
    std::string native;
    if (!ToNativePath(path, native))
        return u"?" + path;
    std::u16string found;
    // A lambda cannot name itself, so it is handed itself as the parameter self in order to
    // recurse.
    const auto visit = [&](const std::string& entry, auto&& self) -> bool {
        struct stat st {};
        // A file with more than one name counts as a link too. Folders are exempt from that test,
        // since their link count commonly includes their subfolders. An entry that cannot be
        // examined is reported like a link.
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && st.st_nlink > 1)) {
            found = Text(entry);
            return false;
        }
        return !S_ISDIR(st.st_mode) || EachEntry(entry, [&](const std::string& inner) { return self(inner, self); });
    };
    if (!EachEntry(native, [&](const std::string& entry) { return visit(entry, visit); }) && found.empty())
        found = u"?" + path;
    return found;
}

bool ProtectEntriesInside(const std::u16string& path, std::u16string& failed)
{
    std::string native;
    if (!ToNativePath(path, native)) {
        failed = path;
        return false;
    }
    const auto visit = [&](const std::string& entry, auto&& self) -> bool {
        struct stat st {};
        // Folders get 0755 before they are entered. Files keep just the bits within 0755: 0666
        // becomes 0644, 0775 becomes 0755, and set-user-ID is dropped. lstat goes first because
        // chmod would follow a link.
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) ||
            ::chmod(entry.c_str(), S_ISDIR(st.st_mode) ? 0755 : (st.st_mode & 0755)) != 0) {
            failed = Text(entry);
            return false;
        }
        return !S_ISDIR(st.st_mode) || EachEntry(entry, [&](const std::string& inner) { return self(inner, self); });
    };
    if (EachEntry(native, [&](const std::string& entry) { return visit(entry, visit); }))
        return true;
    // Still empty when a folder could not be opened, as no entry was refused then; the top
    // folder's path stands in for it.
    if (failed.empty())
        failed = path;
    return false;
}

} // namespace fw
