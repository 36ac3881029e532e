// The player's state folder. POSIX code only.
#include "StateFolder.h"

#include "NativePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw {

namespace {

std::string StateRoot()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state";
    return {};
}

// Makes `path` and the folders above it that are missing, each for the player alone.
bool MakeFolders(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Whether `gid` is the player's own group: named as the player and with no other members, as
// systems that give each account a group of its own make it (where folders are group-writable).
bool PlayersOwnGroup(gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd account {};
    passwd* player = nullptr;
    group found {};
    group* owning = nullptr;
    if (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size() / 2, &player) != 0 || !player ||
        ::getgrgid_r(gid, &found, buffer.data() + buffer.size() / 2, buffer.size() / 2, &owning) != 0 || !owning)
        return false;
    return gid == player->pw_gid && std::strcmp(owning->gr_name, player->pw_name) == 0 &&
           (!owning->gr_mem || !owning->gr_mem[0]);
}

// Why `folder` cannot hold what the player's launcher keeps, or empty when it can: it must be a
// folder of the player's that no other account can write (a shared folder with the sticky bit,
// where nobody may move another's entries, may hold the product's folder).
std::string Distrust(const std::string& folder, bool mayBeShared)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return folder + ": cannot be examined: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + ": is not a folder";
    if (info.st_uid != ::geteuid())
        return folder + ": belongs to another account (user " + std::to_string(info.st_uid) + "), not to this player";
    const bool shared = mayBeShared && (info.st_mode & S_ISVTX);
    if ((info.st_mode & S_IWOTH) && !shared)
        return folder + ": every account can write it";
    if ((info.st_mode & S_IWGRP) && !shared && !PlayersOwnGroup(info.st_gid))
        return folder + ": the accounts of its group (" + std::to_string(info.st_gid) + ") can write it";
    return {};
}

} // namespace

std::string ProductStateFolder(const std::u16string& product, bool make, std::string* untrusted)
{
    if (untrusted)
        untrusted->clear();
    const std::string root = StateRoot();
    std::string name;
    if (root.empty() || product.empty() || !ToNativePath(product, name) || name.find('/') != std::string::npos ||
        name == "." || name == "..")
        return {};
    const std::string folder = root + "/" + name;
    if (make && !MakeFolders(folder))
        return {};
    // What is not there yet holds nothing to distrust; what is there must be the player's alone.
    std::string why;
    struct stat info {};
    if (::stat(root.c_str(), &info) == 0)
        why = Distrust(root, true);
    if (why.empty() && ::stat(folder.c_str(), &info) == 0)
        why = Distrust(folder, false);
    if (!why.empty()) {
        if (untrusted)
            *untrusted = why;
        return {};
    }
    return folder;
}

} // namespace fw
