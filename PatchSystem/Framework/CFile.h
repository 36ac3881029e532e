// The framework's file class: a new local file written exclusively and moved over its target.
// Failures are raised or reported as CFileException.
// Portable interface; bodies in win32/CFile.cpp and posix/CFile.cpp.
#pragma once

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

class CHeldProgram;

// The framework's status record, filled by the existence test.
struct CFileStatus {
    long long size = 0;
    bool isDirectory = false;
};

// A new local file written in binary, then moved over its target as one step. Closed when the
// object is destroyed.
class CFile {
public:
    // Paths of this many units or more are refused with the cause bad path.
    static constexpr size_t MAX_PATH_UNITS = 260;

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile();

    // Creates a new file at `path`, never through anything already there: a file or link of that
    // name is removed first (when it cannot be, the open fails with its cause), and the file is
    // then created only where nothing is, without following a link. While it is open nobody else
    // may write, rename or delete it, and no child process inherits it; on POSIX only its owner
    // may read it until Complete. False with `error` filled (cause, system code, the path).
    bool CreateNew(const std::u16string& path, CFileException& error);
    // One system write; raises CFileException (disk full when the system takes only part).
    void Write(const void* data, size_t count);
    // Forces what was written to the disk, then through the open file sets its last write time to
    // `seconds` since 1970-01-01 UTC, that exact instant (0: left as written), and on POSIX gives
    // it the mode of a program (rwxr-xr-x). Raises CFileException (generic for the time).
    void Complete(long long seconds);
    // Moves the open file over `target` in one step, so `target` is either the old or the new
    // file, then closes it. Windows renames through the open handle and tries again for about
    // 30 seconds while another program (a security scanner) holds the target. False with `error`
    // filled; the file stays open and in its place. With `hold`, the file that took the target's
    // place is handed to it as it closes (CHeldProgram::NoteWritten and HoldWritten); whether
    // it could be held, `hold->Held()` tells.
    bool ReplaceAndClose(const std::u16string& target, CFileException& error, CHeldProgram* hold = nullptr);

    // The existence test: fails for paths of 260 units or more, paths that cannot be made
    // absolute, and names whose attributes cannot be read. A directory passes.
    static bool GetStatus(const std::u16string& path, CFileStatus& status);

private:
    intptr_t handle_ = -1;
    std::u16string path_;
    long long written_ = 0;     // bytes written so far
    long long writtenBack_ = 0; // of which the system was asked to start writing back
};

// Whether the file at `path` could be replaced: false with `error` filled when it exists and is
// read-only or held by another program. Nothing at `path` counts as replaceable.
bool CheckReplaceable(const std::u16string& path, CFileException& error);

// Clears `path` for a file that is to be created there new: a file of that name is removed, and a
// link is removed itself, never what it leads to. Where the platform shows a link as the file it
// leads to (Windows programs under Wine), a name that leads elsewhere is refused, not followed.
// True when nothing is at `path` afterwards; false with the system's code in `systemError`.
bool RemoveStaleFile(const std::u16string& path, int32_t& systemError);

// Removes a file; failures are ignored.
void RemoveFile(const std::u16string& path);

} // namespace fw
