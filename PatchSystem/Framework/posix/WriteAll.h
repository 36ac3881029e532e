// Writing a whole buffer to a descriptor, past short writes and interruptions. POSIX code only.
#pragma once

#include <cerrno>
#include <cstddef>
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

} // namespace fw
