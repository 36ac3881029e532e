// The player's state folder. POSIX code only.
#include "StateFolder.h"

#include "NativePath.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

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

} // namespace

std::string ProductStateFolder(const std::u16string& product, bool make)
{
    const std::string root = StateRoot();
    std::string name;
    if (root.empty() || product.empty() || !ToNativePath(product, name) || name.find('/') != std::string::npos ||
        name == "." || name == "..")
        return {};
    const std::string folder = root + "/" + name;
    if (make && !MakeFolders(folder))
        return {};
    return folder;
}

} // namespace fw
