// Writing a whole buffer to a descriptor, past short writes and interruptions, and making a name
// put in a folder durable. POSIX code only.
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fw {

// How many of `size` bytes went to `fd`: all of them, or fewer when a write failed (errno says why).
inline size_t WriteAll(int fd, const void* data, size_t size)
{
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    return written;
}

// Syncs the folder that holds `path` (the working folder for a bare name), so that a name made or
// renamed there is on the disk; false when it cannot be, errno saying why.
inline bool SyncFolderOf(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int syncErrno = errno;
    ::close(fd);
    errno = syncErrno;
    return synced;
}

} // namespace fw
