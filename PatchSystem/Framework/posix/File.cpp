// File services over POSIX. POSIX code only.
#include "../File.h"

#include "NativePath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

bool QueryFileStatus(const std::u16string& path, FileStatus& status)
{
    std::string native;
    struct stat st {};
    if (!ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0)
        return false;
    if (st.st_size > INT32_MAX)
        return false;
    status.size = static_cast<int32_t>(st.st_size);
    status.modified = st.st_mtime;
    status.isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool CReadFile::Open(const std::u16string& path)
{
    std::string native;
    if (file_ || !ToNativePath(path, native))
        return false;
    file_ = std::fopen(native.c_str(), "rb");
    if (file_)
        std::setvbuf(file_, nullptr, _IONBF, 0); // callers read in large blocks of their own
    return file_ != nullptr;
}

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                  std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnly ? 0600 : 0644);
    if (fd < 0) {
        error = errno == EEXIST ? "already exists; it is not replaced" : std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const int writeErrno = errno;
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (complete && closed)
        return true;
    error = std::strerror(written == bytes.size() ? errno : writeErrno);
    ::unlink(path.c_str());
    return false;
}

bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, std::string& error)
{
    const int result = replace ? ::rename(from.c_str(), to.c_str())
                               : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0)
        return true;
    error = errno == EEXIST ? "already exists; it is not replaced" : std::strerror(errno);
    return false;
}

} // namespace fw
