// The framework's file class and file services over Win32. Win32 code only.
#include "../CFile.h"
#include "../Shell.h"

#include "Windows.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace fw {

// Writes a file under one name and then moves it over its target, so that the target is replaced
// by a rename and not written in place. The order is CreateNew, Write, Complete, then
// ReplaceAndClose, all on the one handle kept in the object; CheckReplaceable can test the target
// beforehand. Write and Complete throw, while the others report through their result, and system
// error codes pass through this mapping, which gives the generic cause for codes it does not list.
CFileException::Cause CFileException::OsErrorToCause(int32_t osError)
{
    switch (osError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_CANNOT_MAKE: return directoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_HANDLE_EOF: return endOfFile;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return diskFull;
    default: return genericException;
    }
}

namespace {

// The default argument is evaluated at the call, so the error is read before building the
// exception can change it. Callers that do more work first pass the code themselves.
CFileException FromLastError(const std::u16string& path, DWORD error = ::GetLastError())
{
    return CFileException(CFileException::OsErrorToCause(static_cast<int32_t>(error)), static_cast<int32_t>(error), path);
}

// Refuses paths of 260 units or more, before and after they are made absolute.
void CheckPath(const std::u16string& path)
{
    // Win32 ends a name at its first NUL, so one inside the text would make the calls act on a
    // shorter name.
    if (path.empty() || path.size() >= CFile::MAX_PATH_UNITS || path.find(u'\0') != std::u16string::npos)
        throw CFileException(CFileException::badPath, 0, path);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(W(path), MAX_PATH, full, nullptr);
    if (length == 0)
        throw FromLastError(path);
    // With too small a buffer the call returns the size it needs, so this catches a short relative
    // path that grows too long under the current folder.
    if (length >= MAX_PATH)
        throw CFileException(CFileException::badPath, 0, path);
}

} // namespace

// -1 means no open file. A file that was never renamed is closed here but stays on disk under its
// first name.
CFile::~CFile()
{
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool CFile::CreateNew(const std::u16string& path, CFileException& error)
{
    try {
        CheckPath(path);
    } catch (const CFileException& failure) {
        error = failure;
        return false;
    }
    // A stale file of this name goes first; a link is removed, never followed.
    int32_t code = 0;
    if (!RemoveStaleFile(path, code)) {
        error = FromLastError(path, static_cast<DWORD>(code));
        return false;
    }
    // DELETE, so that the file can be renamed through this handle; no sharing at all, and a
    // handle that no child process inherits.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    // CREATE_NEW fails if something takes the name again after the removal above, so an existing
    // file is never opened by mistake.
    HANDLE handle = ::CreateFileW(W(path), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = FromLastError(path);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    path_ = path;
    return true;
}

void CFile::Write(const void* data, size_t count)
{
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(count), &written, nullptr))
        throw FromLastError(path_);
    // A successful call that wrote less than asked is taken as a full disk; there is no system
    // code to pass on.
    if (written < count)
        throw CFileException(CFileException::diskFull, 0, path_);
}

// Call this after the last Write and before ReplaceAndClose: it pushes the data to disk, so that
// the rename does not put a file in place whose contents are still in the cache. Zero seconds
// leaves the file time alone.
void CFile::Complete(long long seconds)
{
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (!::FlushFileBuffers(handle))
        throw FromLastError(path_);
    if (seconds == 0)
        return;
    // File times count 100-nanosecond steps from 1601-01-01 UTC: the instant itself, no local time.
    constexpr long long EPOCH_OFFSET = 11644473600LL;
    // Earlier instants would be negative after the shift and wrap to a huge unsigned value.
    if (seconds < -EPOCH_OFFSET)
        throw CFileException(CFileException::genericException, 0, path_);
    // One second after 1970 began gives 11644473601 seconds, or 116444736010000000 steps, then
    // split into two 32-bit halves.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + EPOCH_OFFSET) * 10000000ULL;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!::SetFileTime(handle, nullptr, nullptr, &time))
        throw CFileException(CFileException::genericException, static_cast<int32_t>(::GetLastError()), path_);
}

// If the rename fails, the handle stays open and the file keeps its first name. If only the close
// fails, the result is false although the target has already been replaced.
bool CFile::ReplaceAndClose(const std::u16string& target, CFileException& error, CHeldProgram* hold)
{
    // The rename's record: the flag, the root, the length in bytes, then the name itself.
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    // Counted in bytes without the terminator: a name of 10 units gives 20.
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, W(target), (target.size() + 1) * sizeof(wchar_t));
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // A security scanner may hold the target for a moment: try again for about 30 seconds.
    constexpr int ATTEMPTS = 300;
    constexpr DWORD PAUSE_MS = 100;
    for (int attempt = 1;; ++attempt) {
        if (::SetFileInformationByHandle(handle, FileRenameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
            break;
        const DWORD code = ::GetLastError();
        // Only these two codes can pass by themselves; others fail at once. 300 attempts have 299
        // pauses between them, 29.9 seconds plus the calls' own time.
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt >= ATTEMPTS) {
            error = FromLastError(target, code);
            return false;
        }
        ::Sleep(PAUSE_MS);
    }
    // Must come before the close: the handle still stands for the very file that was written,
    // whatever its name leads to later.
    if (hold)
        hold->NoteWritten(handle_);
    // Cleared before closing, so that the destructor cannot close the same handle again, even when
    // the close fails.
    handle_ = -1;
    if (!::CloseHandle(handle)) {
        error = FromLastError(target);
        return false;
    }
    std::string unheld;
    // Follows the close, since the writing handle shared the file with nobody. A hold that fails
    // does not undo the replacement, so the result stays true.
    if (hold)
        hold->HoldWritten(target, unheld);
    return true;
}

// False covers a refused path and a failed query alike, and leaves status as it was.
bool CFile::GetStatus(const std::u16string& path, CFileStatus& status)
{
    try {
        CheckPath(path);
    } catch (const CFileException&) {
        return false;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(W(path), GetFileExInfoStandard, &data))
        return false;
    // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296. Widening first keeps
    // the shift from losing the high half.
    status.size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

// True means the target could be replaced at this moment; nothing stays locked, so ReplaceAndClose
// still has to cope with a target taken later.
bool CheckReplaceable(const std::u16string& path, CFileException& error)
{
    try {
        CheckPath(path);
    } catch (const CFileException& failure) {
        error = failure;
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(W(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // A missing file is fine, as there is nothing to replace; a missing folder has another
        // code and fails.
        if (code == ERROR_FILE_NOT_FOUND)
            return true;
        error = FromLastError(path, code);
        return false;
    }
    // No system call failed here, so the code is supplied by hand.
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
        error = CFileException(CFileException::accessDenied, ERROR_ACCESS_DENIED, path);
        return false;
    }
    // A program that holds the file (a running patcher) shows up as a sharing violation here.
    HANDLE handle = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = FromLastError(path);
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

bool OpenedTheNameItself(HANDLE handle, const std::u16string& path)
{
    // What was opened must be the name itself: its final path is the name's own long, full path.
    wchar_t full[MAX_PATH] = {}, longName[MAX_PATH] = {}, final[MAX_PATH + 8] = {};
    // Each step needs the one before: the absolute path, then its long form, so that a short name
    // such as PROGRA~1 compares equal to the full one. The buffers start zeroed, so a failed call
    // leaves an empty string to look at, and the lengths decide at the end.
    const DWORD fullLength = ::GetFullPathNameW(W(path), MAX_PATH, full, nullptr);
    const DWORD longLength = fullLength && fullLength < MAX_PATH ? ::GetLongPathNameW(full, longName, MAX_PATH) : 0;
    const DWORD finalLength = ::GetFinalPathNameByHandleW(handle, final, MAX_PATH + 8, FILE_NAME_NORMALIZED);
    // The final path comes with a four-character prefix that the long path lacks; the 8 extra
    // units in the buffer leave room for it.
    const wchar_t* finalName = std::wcsncmp(final, L"\\\\?\\", 4) == 0 ? final + 4 : final;
    // Case is ignored, as the typed name may differ in it. A link in a parent folder also makes
    // the paths differ, so the answer is then false.
    return longLength && longLength < MAX_PATH && finalLength && finalLength < MAX_PATH + 8 &&
           ::CompareStringOrdinal(finalName, -1, longName, -1, TRUE) == CSTR_EQUAL;
}

bool RemoveStaleFile(const std::u16string& path, int32_t& systemError)
{
    // The name itself is opened, not what a link leads to (on Windows; Wine follows links anyway).
    HANDLE handle = ::CreateFileW(W(path), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        systemError = static_cast<int32_t>(code);
        // Nothing to remove counts as success, though systemError still holds the not-found code;
        // callers must go by the result.
        return code == ERROR_FILE_NOT_FOUND;
    }
    const bool itself = OpenedTheNameItself(handle, path);
    // This only marks the file; it goes when the last handle to it closes, so another program's
    // open handle can keep the name in use for a while.
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool removed =
        itself && ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    // The error is read before CloseHandle can change it. A name that led elsewhere is left alone
    // and reported as access denied.
    systemError = itself ? static_cast<int32_t>(removed ? ERROR_SUCCESS : ::GetLastError()) : ERROR_ACCESS_DENIED;
    ::CloseHandle(handle);
    return removed;
}

// Reports nothing: a caller that must know whether the file went uses RemoveStaleFile.
void RemoveFile(const std::u16string& path)
{
    ::DeleteFileW(W(path));
}

} // namespace fw
