// File services of the framework stand-in: the runtime's status query and binary reading, and
// small files written new and renamed into place.
// Portable interface; each platform's body lives in win32/File.cpp or posix/File.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace fw {

// Creates a new file at `to` holding the bytes of the regular file `from`, read and written in
// pieces; neither name is followed if it is a link, and an existing `to` (a link planted there
// included) is never replaced or written through. The copy is made durable and checked to be a
// regular file before true. False with a short reason in `error`; a file created but not completely
// written is removed again.
bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Creates a new file at `path` holding `bytes`; an existing file is never replaced. With
// `ownerOnly` nobody but its owner may read it. False with a short reason in `error` when it
// fails; a file that was created but not completely written is removed again.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                  std::string& error);

// Moves `from` to `to` in one step, durably: once true, the move survives a power cut (POSIX syncs
// the folders of both names after the rename; Windows moves write-through). With `replace` an
// existing `to` is replaced; without, an existing `to` (or a link of that name) fails the move and
// stays. False with a short reason in `error`; `from` then stays where it was, unless the move was
// made and only its sync failed (the reason says so).
bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, std::string& error);

// Creates a temporary file beside `path` holding `bytes`, under a name of this call's own (a new
// name, created exclusively, never through a link; another run's temporary file is never touched),
// written and synced; its path in `temporary`. False with a short reason in `error`, nothing left.
bool WriteTemporaryFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                        std::filesystem::path& temporary, std::string& error);

// Commits `bytes` as the file `path`: a temporary file as WriteTemporaryFile makes it, then renamed
// into place durably as RenameFile does. Whatever the moment of a crash or power cut, `path` holds the old bytes or
// the new ones whole, and once true the new ones. With `ownerOnly` nobody but its owner may read
// it; without `replace` an existing `path` fails the commit. False with a short reason in `error`;
// `path` then stays as it was and no temporary file is left.
bool CommitFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly, bool replace,
                std::string& error);

// Swaps the files named `a` and `b` in one step, each name staying in place, durably as RenameFile
// moves: afterwards `a` names what `b` named, and `b` what `a` named. Both must exist. On Windows,
// which has no such step, `b` is replaced through ReplaceFileW (its file moved to a backup name,
// `a`'s into its place, so `b` never goes missing) and the backup then takes `a`'s name. False with
// a short reason in `error`; both names are then as they were.
bool ExchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::string& error);

// Which file a path names: the device and the file's number on it (on Windows the volume's serial
// number and the file index), so that a file replaced by a rename is told from the one before.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t index = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, not following a link in its last part. False when nothing
// is there or it cannot be asked.
bool QueryFileIdentity(const std::filesystem::path& path, FileIdentity& identity);

// An exclusive lock held through a lock file (flock on POSIX, LockFileEx on Windows) until the
// object is destroyed, so that cooperating processes take turns. The lock file is created where
// missing, never through a link, and stays behind: removing it would let two runs lock two files.
// Only a regular file with one name is taken (never one that is also another file, such as the
// list itself under a hard link), and it is never truncated: the holder's note is written over its
// first HOLDER_NOTE_BYTES, padded with blanks.
class CFileLock {
public:
    CFileLock() = default;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    ~CFileLock();

    // Takes the lock, waiting up to `waitMilliseconds` while another process holds it, and writes
    // `holder` into the lock file for whoever waits next. False with the reason in `error`, which
    // names the holder as it wrote itself down.
    bool Acquire(const std::filesystem::path& lockPath, int waitMilliseconds, const std::string& holder,
                 std::string& error);

    static constexpr size_t HOLDER_NOTE_BYTES = 128;

private:
    intptr_t handle_ = -1;
};

// The holder's note as it is written into a lock file: `holder`, cut or padded with blanks to
// CFileLock::HOLDER_NOTE_BYTES; and the note read back, without its padding.
std::string HolderNote(const std::string& holder);
std::string HolderFromNote(const char* note, size_t size);

// The process's own number, for temporary names and lock holders.
unsigned long CurrentProcessId();

// The runtime's status record for a wide path. Its size is a signed 32-bit byte count.
struct FileStatus {
    int32_t size = 0;
    int64_t modified = 0; // last write, seconds since 1970-01-01 UTC
    bool isDirectory = false;
};

// The runtime's status query. Fails when nothing is at `path`, when the path cannot be
// represented on this platform, and when the size does not fit in the record (2 GiB or more);
// `status` is then left unchanged.
bool QueryFileStatus(const std::u16string& path, FileStatus& status);

// A file opened for binary reading ("rb"); closed when the object is destroyed.
class CReadFile {
public:
    CReadFile() = default;
    CReadFile(const CReadFile&) = delete;
    CReadFile& operator=(const CReadFile&) = delete;
    ~CReadFile();

    // False when the file cannot be opened for reading.
    bool Open(const std::u16string& path);
    // Reads up to `count` bytes; returns how many arrived (0 at the end), or -1 on a read error.
    long long Read(void* buffer, size_t count);

private:
    std::FILE* file_ = nullptr;
};

} // namespace fw
