// File services over POSIX. POSIX code only.
#include "../File.h"

#include "NativePath.h"
#include "WriteAll.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fw {

// False covers more than a missing file; `status` is then left untouched.
bool QueryFileStatus(const std::u16string& path, FileStatus& status)
{
    std::string native;
    struct stat st {};
    if (!ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0)
        return false;
    // The size field has 32 bits: 2147483647 bytes is the largest accepted, and one more would
    // turn negative in the cast.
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
    // An object that already has a file open refuses a second one, so the first stream is not
    // lost.
    if (file_ || !ToNativePath(path, native))
        return false;
    file_ = std::fopen(native.c_str(), "rb");
    // setvbuf has to come before the first read on the stream.
    if (file_)
        std::setvbuf(file_, nullptr, _IONBF, 0); // callers read in large blocks of their own
    return file_ != nullptr;
}

// A file that was there before is never touched: O_EXCL fails first and returns ahead of the
// unlink below, which therefore removes only what this call made.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                  std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnly ? 0600 : 0644);
    if (fd < 0) {
        error = errno == EEXIST ? "already exists; it is not replaced" : std::strerror(errno);
        return false;
    }
    const size_t written = WriteAll(fd, bytes.data(), bytes.size());
    // Saved at once, because the close below may overwrite errno.
    const int writeErrno = errno;
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    // Closed on its own line so that it happens even when the write or fsync failed; a close error
    // also counts as failure.
    const bool closed = ::close(fd) == 0;
    if (complete && closed)
        return true;
    // With every byte written, the failure came from fsync or close and errno is current; after a
    // short write the saved value is the right one.
    error = std::strerror(written == bytes.size() ? errno : writeErrno);
    ::unlink(path.c_str());
    return false;
}

// Copies contents only: the target gets mode 0644 less the umask, not the source's mode or times.
// On failure after the target was made, the target is removed again.
bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error)
{
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that is read, even
    // if the name is moved meanwhile. Its size is kept for the comparison at the end.
    if (source < 0 || ::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = source < 0 ? std::strerror(errno) : "not a regular file";
        if (source >= 0)
            ::close(source);
        return false;
    }
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (target < 0) {
        error = errno == EEXIST ? "already exists; it is not replaced" : std::strerror(errno);
        ::close(source);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool complete = true;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && WriteAll(target, buffer.data(), static_cast<size_t>(got)) != static_cast<size_t>(got))) {
            complete = false;
            break;
        }
        if (got == 0)
            break;
    }
    const int copyErrno = errno;
    struct stat written {};
    // The target must have the size the source had when opened. If that was 1000 bytes and the
    // source grew to 1200 during the copy, 1200 were written and the copy is refused.
    complete = complete && ::fsync(target) == 0 && ::fstat(target, &written) == 0 && S_ISREG(written.st_mode) &&
               written.st_size == st.st_size;
    ::close(source);
    // The close stands first in the condition so that a failed copy can't skip it.
    if (::close(target) == 0 && complete)
        return true;
    error = copyErrno ? std::strerror(copyErrno) : "the copy is not whole";
    ::unlink(to.c_str());
    return false;
}

namespace {

// Syncs the folders holding `a` and `b` (once when it is one folder), so that a rename between
// them is on the disk; false with the reason in `error`.
bool SyncFolders(const std::filesystem::path& a, const std::filesystem::path& b, std::string& error)
{
    // Parent paths are compared as text: /a/x and /a/y need one sync, while two spellings of one
    // folder only cost a second.
    if (SyncFolderOf(a) && (a.parent_path() == b.parent_path() || SyncFolderOf(b)))
        return true;
    error = std::string("moved, but its folder could not be synced: ") + std::strerror(errno);
    return false;
}

} // namespace

// False does not always mean that nothing moved: when only the folder sync fails, the rename
// stands and `error` begins with "moved". Check which before trying again.
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, std::string& error)
{
    // RENAME_NOREPLACE lets the kernel test for the target and move in one step; a separate test
    // beforehand would leave a gap in which another process could create it.
    const int result = replace ? ::rename(from.c_str(), to.c_str())
                               : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result == 0)
        return SyncFolders(from, to, error);
    error = errno == EEXIST ? "already exists; it is not replaced" : std::strerror(errno);
    return false;
}

// Both names must exist; they swap in one step, so neither is ever absent. As in RenameFile, false
// can follow a swap that was made.
bool ExchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::string& error)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return SyncFolders(a, b, error);
    error = std::strerror(errno);
    return false;
}

// lstat gives a link its own identity, not its target's. Inode numbers repeat across devices, so
// compare both fields.
bool QueryFileIdentity(const std::filesystem::path& path, FileIdentity& identity)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

unsigned long CurrentProcessId()
{
    return static_cast<unsigned long>(::getpid());
}

// The lock file stays on disk. Were it unlinked, one process could hold the old file while another
// locks a new one of the same name.
CFileLock::~CFileLock()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_)); // closing the descriptor ends the lock
}

// The lock is tried before the deadline is looked at, so a wait of 0 still makes one attempt. With
// 120 the tries fall at about 0, 50, 100 and 150 ms, and the last one gives up.
bool CFileLock::Acquire(const std::filesystem::path& lockPath, int waitMilliseconds, const std::string& holder,
                        std::string& error)
{
    // No O_EXCL, since every contender has to open the same file. O_CLOEXEC matters because a
    // descriptor inherited by a started program would keep the lock alive after this object is
    // gone.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno == ELOOP ? "not a regular file of its own (a link, or a second name of another file?); remove it"
                              : std::strerror(errno);
        return false;
    }
    struct stat st {};
    // A second hard link is refused because the note written below would land in that other file
    // too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        error = "not a regular file of its own (a link, or a second name of another file?); remove it";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            // Kept before pread and close can change errno; it decides below between a busy lock
            // and a real error.
            const int failure = errno;
            char said[CFileLock::HOLDER_NOTE_BYTES] = {};
            const ssize_t n = ::pread(fd, said, sizeof said, 0);
            ::close(fd);
            // This `holder` hides the parameter: it is the name read from the other process's
            // note, not the caller's own.
            const std::string holder = n > 0 ? HolderFromNote(said, static_cast<size_t>(n)) : std::string();
            error = failure == EWOULDBLOCK ? "held by " + (holder.empty() ? std::string("another process") : holder)
                                           : std::strerror(failure);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    handle_ = fd;
    // Who holds it is only a courtesy to the next one waiting; the file is never cut short.
    const std::string note = HolderNote(holder);
    // A failed write is passed over, as the lock is already held and does not depend on the note.
    if (::pwrite(fd, note.data(), note.size(), 0) < 0) {
    }
    return true;
}

} // namespace fw
