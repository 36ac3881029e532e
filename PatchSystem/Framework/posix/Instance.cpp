// The single-instance marker as an exclusive flock on a lock file in the user's runtime directory
// (XDG_RUNTIME_DIR), or else in a private per-user directory under /tmp. POSIX code only.
#include "../Instance.h"

#include "../Utf.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

// The directory for lock files, or empty when no safe one exists.
std::string LockDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    const std::string directory = "/tmp/launch-" + std::to_string(::getuid());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else's directory, a link, or one others may write in is not ours to trust.
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return directory;
}

} // namespace

CInstanceMarker::CInstanceMarker(const std::u16string& name, bool& alreadyExists) : handle_(-1)
{
    alreadyExists = false;
    const std::string directory = LockDirectory();
    std::string file;
    if (directory.empty() || !Utf16ToUtf8(name, file) || file.find('/') != std::string::npos)
        return; // no marker: the run goes on without a guard
    const int fd = ::open((directory + "/" + file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        alreadyExists = errno == EWOULDBLOCK;
    handle_ = fd;
}

CInstanceMarker::~CInstanceMarker()
{
    Close();
}

void CInstanceMarker::Close()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

} // namespace fw
