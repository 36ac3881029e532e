// The run log's place in the player's state folder, and reading it without following links.
// POSIX code only.
#include "../RunLog.h"

#include "StateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

// An empty folder name from ProductStateFolder becomes nullopt, so a caller never builds a path
// from an empty string.
std::optional<std::filesystem::path> RunLogFolder(const std::u16string& product, bool make)
{
    const std::string folder = ProductStateFolder(product, make);
    if (folder.empty())
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::optional<std::string> ReadPlainFile(const std::filesystem::path& path, size_t limit)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, since the file type is
    // checked only afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    // Checked on the open descriptor, so the answers describe the very file read below, even if
    // the path is renamed meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        static_cast<size_t>(info.st_size) <= limit) {
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank or failed mid-read yields nullopt, never a partial text; an empty
        // file yields an empty string.
        if (got == bytes.size())
            text = std::move(bytes);
    }
    ::close(fd);
    return text;
}

bool RemoveName(const std::filesystem::path& path)
{
    // A name already gone counts as removed; for a symbolic link, the link goes and its target
    // stays.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace fw
