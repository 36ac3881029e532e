// The framework's file class and file services over POSIX. POSIX code only.
#include "../CFile.h"
#include "../Shell.h"

#include "../Utf.h"
#include "NativePath.h"
#include "WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

// Several errno values share one cause, so the cause alone can't tell ENOSPC from EFBIG; FromErrno
// keeps the number beside it. A value not listed ends as genericException.
CFileException::Cause CFileException::OsErrorToCause(int32_t osError)
{
    switch (osError) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE: return badSeek;
    case EIO: return hardIO;
    case ETXTBSY:
    case EBUSY: return sharingViolation;
    case ENOLCK: return lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    default: return genericException;
    }
}

namespace {

// The default argument is evaluated at each call, so call this straight after the failing
// function, or pass a code saved earlier, as CreateNew does.
CFileException FromErrno(const std::u16string& path, int error = errno)
{
    return CFileException(CFileException::OsErrorToCause(error), error, path);
}

// The native path of `path`, or a bad-path failure.
std::string Native(const std::u16string& path)
{
    std::string native;
    // The length is counted in UTF-16 units before conversion, and the limit itself is refused:
    // MAX_PATH_UNITS units fail, one fewer passes. No system call has failed here, hence the error
    // number 0.
    if (path.size() >= CFile::MAX_PATH_UNITS || !ToNativePath(path, native) || native.empty())
        throw CFileException(CFileException::badPath, 0, path);
    return native;
}

} // namespace

// Only the descriptor goes; a file that never reached ReplaceAndClose stays on disk under path_.
CFile::~CFile()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

bool CFile::CreateNew(const std::u16string& path, CFileException& error)
{
    try {
        const std::string native = Native(path);
        // A stale file of this name goes first; a link is removed, never followed.
        int32_t code = 0;
        if (!RemoveStaleFile(path, code)) {
            error = FromErrno(path, code);
            return false;
        }
        // O_EXCL makes the open fail if the name has come back since the removal, so the
        // descriptor is always for a newly made file. Mode 0600 keeps other users out until
        // Complete widens it.
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = FromErrno(path);
            return false;
        }
        handle_ = fd;
        path_ = path;
        return true;
    } catch (const CFileException& failure) {
        error = failure;
        return false;
    }
}

// Returns only when all of `count` was taken. A short write sets no errno, so it is raised as
// diskFull with error number 0.
void CFile::Write(const void* data, size_t count)
{
    const int fd = static_cast<int>(handle_);
    const ssize_t written = ::write(fd, data, count);
    if (written < 0)
        throw FromErrno(path_);
    if (static_cast<size_t>(written) < count)
        throw CFileException(CFileException::diskFull, 0, path_);
#ifdef SYNC_FILE_RANGE_WRITE
    // Start writing back what is written while more arrives, so that the closing fsync is short.
    constexpr off_t WRITE_BACK_STEP = 8 << 20;
    // With writes of 3 MiB the totals run 3, 6, 9: the third passes the 8 MiB step, starts
    // write-back of bytes 0 to 9 MiB and moves writtenBack_ to 9 MiB. The call's result is ignored
    // because it only gives a head start; fsync in Complete is what reports a failure.
    written_ += static_cast<off_t>(count);
    if (written_ - writtenBack_ >= WRITE_BACK_STEP) {
        ::sync_file_range(fd, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
#endif
}

// Call it after the last Write, since a later one would move the modification time again. Zero
// `seconds` leaves the times as they are.
void CFile::Complete(long long seconds)
{
    const int fd = static_cast<int>(handle_);
    if (::fsync(fd) != 0)
        throw FromErrno(path_);
    if (seconds != 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        if (::futimens(fd, times) != 0)
            throw CFileException(CFileException::genericException, errno, path_);
    }
    // fchmod is not narrowed by the umask, so the mode is exactly 0755 whatever the user's
    // settings.
    if (::fchmod(fd, 0755) != 0)
        throw FromErrno(path_);
}

// Until the rename succeeds nothing has changed: on failure the file is still open under path_ and
// the old target is intact. The rename swaps the name in one step, so a reader of `target` finds
// either the old file or the new one.
bool CFile::ReplaceAndClose(const std::u16string& target, CFileException& error, CHeldProgram* hold)
{
    try {
        const std::string to = Native(target);
        if (::rename(Native(path_).c_str(), to.c_str()) != 0) {
            error = FromErrno(target);
            return false;
        }
        // NoteWritten needs the descriptor while it is open; HoldWritten goes by name and runs
        // after the writing descriptor is closed.
        const int fd = static_cast<int>(handle_);
        if (hold)
            hold->NoteWritten(fd);
        // Cleared before the close so that the destructor can't close the same number again.
        handle_ = -1;
        ::close(fd);
        // What HoldWritten puts here is not passed on: the file is already in place, so the result
        // stays true.
        std::string unheld;
        if (hold)
            hold->HoldWritten(target, unheld);
        SyncFolderOf(to); // the new name durable too
        return true;
    } catch (const CFileException& failure) {
        error = failure;
        return false;
    }
}

// Makes the same path checks as Native but answers false instead of raising. `status` is written
// only on success, and a link is followed to its target.
bool CFile::GetStatus(const std::u16string& path, CFileStatus& status)
{
    std::string native;
    struct stat st {};
    if (path.size() >= MAX_PATH_UNITS || !ToNativePath(path, native) || native.empty() || ::stat(native.c_str(), &st) != 0)
        return false;
    status.size = st.st_size;
    status.isDirectory = S_ISDIR(st.st_mode);
    return true;
}

// A missing file counts as replaceable. An existing one is tested by opening it for writing
// without O_TRUNC, which leaves its contents alone; a program that is running fails there with
// ETXTBSY and so becomes sharingViolation.
bool CheckReplaceable(const std::u16string& path, CFileException& error)
{
    try {
        const std::string native = Native(path);
        struct stat st {};
        if (::stat(native.c_str(), &st) != 0)
            return errno == ENOENT ? true : (error = FromErrno(path), false);
        // A file without write permission counts as read-only even for a user allowed to write it.
        if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) {
            error = CFileException(CFileException::accessDenied, EACCES, path);
            return false;
        }
        const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = FromErrno(path);
            return false;
        }
        ::close(fd);
        return true;
    } catch (const CFileException& failure) {
        error = failure;
        return false;
    }
}

// A file that is not there counts as removed. `systemError` is set only on failure; EINVAL stands
// for a name that can't be converted, which CreateNew then reports as badPath.
bool RemoveStaleFile(const std::u16string& path, int32_t& systemError)
{
    std::string native;
    if (!ToNativePath(path, native)) {
        systemError = EINVAL;
        return false;
    }
    if (::unlink(native.c_str()) == 0 || errno == ENOENT)
        return true;
    systemError = errno;
    return false;
}

// Best effort: neither a bad name nor a failed unlink is reported.
void RemoveFile(const std::u16string& path)
{
    std::string native;
    if (ToNativePath(path, native))
        ::unlink(native.c_str());
}

} // namespace fw
