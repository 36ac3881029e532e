// The framework's file class: a local file written exclusively, and replacing a file by another.
// Failures are raised or reported as CFileException.
// Portable interface; bodies in win32/CFile.cpp and posix/CFile.cpp.
#pragma once

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

// The framework's status record, filled by the existence test.
struct CFileStatus {
    long long size = 0;
    bool isDirectory = false;
};

// A local file opened for writing, in binary, exclusively. Closed when the object is destroyed.
class CFile {
public:
    // Paths of this many units or more are refused with the cause bad path.
    static constexpr size_t MAX_PATH_UNITS = 260;

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile();

    // Creates the file, or cuts an existing one to length 0, for writing; nobody else may open it
    // while it is open. False with `error` filled (cause, system code, the path) when it fails.
    bool OpenForWriting(const std::u16string& path, CFileException& error);
    // One system write; raises CFileException (disk full when the system takes only part).
    void Write(const void* data, size_t count);
    // Forces what was written to the disk, then closes. Raises CFileException.
    void Close();

    // The existence test: fails for paths of 260 units or more, paths that cannot be made
    // absolute, and names whose attributes cannot be read. A directory passes.
    static bool GetStatus(const std::u16string& path, CFileStatus& status);

private:
    intptr_t handle_ = -1;
    std::u16string path_;
    long long written_ = 0;     // bytes written so far
    long long writtenBack_ = 0; // of which the system was asked to start writing back
};

// Sets the file's last write time to `seconds` since 1970-01-01 UTC, that exact instant.
// Raises CFileException (generic) when the file system cannot take it.
void SetLastWriteTime(const std::u16string& path, long long seconds);

// Whether the file at `path` could be replaced: false with `error` filled when it exists and is
// read-only or held by another program. Nothing at `path` counts as replaceable.
bool CheckReplaceable(const std::u16string& path, CFileException& error);

// Moves `from` over `to` in one step, so `to` is either the old or the new file. On Windows a
// file held for a moment (a security scanner) is tried again for about 30 seconds.
bool MoveIntoPlace(const std::u16string& from, const std::u16string& to, CFileException& error);

// Removes a file; failures are ignored.
void RemoveFile(const std::u16string& path);

} // namespace fw
