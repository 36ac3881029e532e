// File services over the Windows runtime and Win32. Win32 code only.
#include "../File.h"

#include "Windows.h"

#include <sddl.h>

#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace fw {

// Answers questions about files and creates, copies, renames, exchanges and locks them. The free
// functions close each handle they open before they return, while CReadFile and CFileLock keep
// theirs in the object between calls. Failure is a false result, and the functions that change
// files also put a text in `error`. New files are made with CREATE_NEW, and a write or copy that
// fails midway closes its target and then deletes it, so a partial file is not meant to stay under
// the final name.
bool QueryFileStatus(const std::u16string& path, FileStatus& status)
{
    struct _stat64 st {};
    // The C runtime stops at the first null character, so a path such as "a.txt", null, "b" would
    // silently report on a.txt. It is refused before the call.
    if (path.find(u'\0') != std::u16string::npos || ::_wstat64(W(path), &st) != 0)
        return false;
    // The size is kept in 32 signed bits: a file of 2147483647 bytes passes, one byte more fails.
    // `status` is written only after this, so a failed query leaves it as it was.
    if (st.st_size > INT32_MAX)
        return false;
    status.size = static_cast<int32_t>(st.st_size);
    status.modified = st.st_mtime;
    status.isDirectory = (st.st_mode & _S_IFDIR) != 0;
    return true;
}

bool CReadFile::Open(const std::u16string& path)
{
    // A second Open on an object that already holds a stream is refused, since overwriting `file_`
    // would lose the first one.
    if (file_ || path.find(u'\0') != std::u16string::npos)
        return false;
    file_ = ::_wfopen(W(path), L"rb");
    if (file_)
        std::setvbuf(file_, nullptr, _IONBF, 0); // callers read in large blocks of their own
    return file_ != nullptr;
}

namespace {

// A security descriptor that lets only the current user at the file; null when none can be made.
class OwnerOnlyDescriptor {
public:
    // Asks the process token for the user's SID and builds the descriptor from its text form. A
    // failed step leaves `descriptor_` null, so the caller has to test Get().
    OwnerOnlyDescriptor()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        // The call writes a TOKEN_USER and, behind it, the SID that its pointer leads to, so the
        // buffer must be larger than the struct alone.
        alignas(TOKEN_USER) BYTE buffer[256];
        DWORD length = 0;
        LPWSTR sid = nullptr;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            // Protected DACL: full access for the user, nothing inherited, nobody else.
            const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                   nullptr);
            ::LocalFree(sid);
        }
        ::CloseHandle(token);
    }
    ~OwnerOnlyDescriptor()
    {
        if (descriptor_)
            ::LocalFree(descriptor_);
    }
    // A copy would free the same descriptor twice.
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Gives the English system text without its line end and full stop: "Access is denied.\r\n"
// becomes "Access is denied". When no text is found the length is 0, and code 5 would give "system
// error 5".
std::string SystemMessage(DWORD code)
{
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

} // namespace

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                  std::string& error)
{
    OwnerOnlyDescriptor descriptor;
    if (ownerOnly && !descriptor.Get()) {
        error = "the owner-only access rights cannot be made";
        return false;
    }
    // The rights are given at creation, so the file never exists with wider ones. The struct only
    // points into `descriptor`, which must therefore outlive the CreateFileW call.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, ownerOnly ? &attributes : nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? "already exists; it is not replaced"
                                                                          : SystemMessage(code);
        return false;
    }
    size_t written = 0;
    DWORD code = ERROR_SUCCESS;
    while (written < bytes.size()) {
        DWORD n = 0;
        // WriteFile counts in 32 bits while a span can be longer, so pieces are at most 1 GiB: 2.5
        // GiB goes out as 1, 1 and 0.5.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
        if (!::WriteFile(file, bytes.data() + written, piece, &n, nullptr) || n == 0) {
            code = ::GetLastError();
            break;
        }
        written += n;
    }
    // The bytes may still sit in the system's cache after WriteFile, so a failed flush counts as a
    // failed write.
    const bool complete = written == bytes.size() && ::FlushFileBuffers(file);
    // An error from the loop is kept. When only the flush failed, its code is fetched here, before
    // CloseHandle can change the last error.
    if (complete || code == ERROR_SUCCESS)
        code = complete ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(file);
    if (complete)
        return true;
    // The file was created by this call, so the deletion below cannot take an older one. It has to
    // follow CloseHandle, because the handle shares nothing, deletion included.
    error = SystemMessage(code);
    ::DeleteFileW(path.c_str());
    return false;
}

bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error)
{
    // Others may read the source during the copy but not write or delete it, which keeps the size
    // compared at the end meaningful.
    const HANDLE source = ::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        error = SystemMessage(::GetLastError());
        return false;
    }
    // CREATE_NEW fails on any name that exists, a link there included: nothing is written through one.
    const HANDLE target = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? "already exists; it is not replaced"
                                                                          : SystemMessage(code);
        ::CloseHandle(source);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    DWORD code = ERROR_SUCCESS;
    for (;;) {
        DWORD got = 0, put = 0;
        if (!::ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            code = ::GetLastError();
            break;
        }
        // A read that succeeds with no bytes is the end of the file; an empty source gets here at
        // once and yields an empty copy.
        if (got == 0)
            break;
        if (!::WriteFile(target, buffer.data(), got, &put, nullptr) || put != got) {
            code = ::GetLastError();
            break;
        }
    }
    LARGE_INTEGER sourceSize{}, targetSize{};
    // The target is flushed before it is judged, and both sizes are read while the handles are
    // still open. The type test keeps a device from passing as a finished copy.
    const bool complete = code == ERROR_SUCCESS && ::FlushFileBuffers(target) && ::GetFileSizeEx(source, &sourceSize) &&
                          ::GetFileSizeEx(target, &targetSize) && sourceSize.QuadPart == targetSize.QuadPart &&
                          ::GetFileType(target) == FILE_TYPE_DISK;
    ::CloseHandle(source);
    ::CloseHandle(target);
    if (complete)
        return true;
    // With no error from the loop, one of the final checks failed, and these share one fixed text.
    error = code != ERROR_SUCCESS ? SystemMessage(code) : "the copy is not whole";
    ::DeleteFileW(to.c_str());
    return false;
}

bool RenameFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, std::string& error)
{
    // Write-through makes the call return only once the move is on disk. Copying is not allowed by
    // the flags, so a file's move to another volume fails instead of turning into a copy.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(from.c_str(), to.c_str(), flags))
        return true;
    const DWORD code = ::GetLastError();
    error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? "already exists; it is not replaced"
                                                                      : SystemMessage(code);
    return false;
}

// Swaps in two steps through a third name. With `a` as new.dat, the first step puts its file under
// `b` and parks the old `b` as new.dat.x; the second renames new.dat.x to new.dat. Between them
// the name `a` does not exist, while `b` has its new file.
bool ExchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::string& error)
{
    std::filesystem::path backup = a;
    backup += L".x";
    if (!::ReplaceFileW(b.c_str(), a.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        error = SystemMessage(::GetLastError());
        return false;
    }
    if (::MoveFileExW(backup.c_str(), a.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    // Undone: `b`'s file back in its place, `a`'s back under its own name.
    error = SystemMessage(::GetLastError());
    ::ReplaceFileW(b.c_str(), backup.c_str(), a.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    return false;
}

bool QueryFileIdentity(const std::filesystem::path& path, FileIdentity& identity)
{
    // Asking only for attributes and sharing everything lets this work on files that others have
    // open. Backup semantics are needed to open a folder, and the reparse flag identifies a link
    // itself, not its target.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information) != 0;
    ::CloseHandle(file);
    if (!known)
        return false;
    identity.device = information.dwVolumeSerialNumber;
    // The index comes in two halves: high 0x00010000 and low 0x2A join to 0x000100000000002A. Two
    // hard links to one file give the same device and index.
    identity.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

unsigned long CurrentProcessId()
{
    return ::GetCurrentProcessId();
}

CFileLock::~CFileLock()
{
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); // closing the handle ends the lock
}

bool CFileLock::Acquire(const std::filesystem::path& lockPath, int waitMilliseconds, const std::string& holder,
                        std::string& error)
{
    // Shared for reading and writing, so a waiting run can read who holds it; never a link.
    const HANDLE file = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot be opened (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    // The checks look at the opened handle, so what was checked is also what gets locked. A file
    // with a second name is refused because the note written below would change it under that name
    // too.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        information.nNumberOfLinks != 1 || !OpenedTheNameItself(file, lockPath.u16string())) {
        ::CloseHandle(file);
        error = "not a regular file of its own (a link, or a second name of another file?); remove it";
        return false;
    }
    // The lock covers a range far past what the holder's note takes, so the note stays readable.
    constexpr DWORD LOCKED_FROM = 0x40000000;
    // The attempt comes before the deadline test, so a wait of 0 still tries once.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMilliseconds);
    for (;;) {
        OVERLAPPED at{};
        // Windows allows a lock beyond the end of the file, so the file need not grow to 1 GiB.
        // One byte is enough as long as every contender asks for the same one.
        at.Offset = LOCKED_FROM;
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            break;
        const DWORD code = ::GetLastError();
        // Only a lock held elsewhere is worth another try; other errors end the loop at once. With
        // a wait of 120 the tries fall at roughly 0, 50, 100 and 150 milliseconds, and the last
        // one gives up.
        if ((code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) || ::GetTickCount64() >= deadline) {
            char said[CFileLock::HOLDER_NOTE_BYTES] = {};
            DWORD read = 0;
            OVERLAPPED start{};
            ::ReadFile(file, said, sizeof said, &read, &start);
            ::CloseHandle(file);
            const std::string holder = HolderFromNote(said, read);
            error = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING
                        ? "held by " + (holder.empty() ? std::string("another process") : holder)
                        : "cannot be locked (error " + std::to_string(code) + ")";
            return false;
        }
        ::Sleep(50);
    }
    // From here the object owns the handle, and the lock lasts until the destructor closes it. The
    // file itself stays on disk, so its presence alone does not mean that it is locked.
    handle_ = reinterpret_cast<intptr_t>(file);
    // Who holds it is only a courtesy to the next one waiting; the file is never cut short.
    OVERLAPPED start{};
    // The result of the write is not looked at: the lock is already held, with or without a note.
    DWORD written = 0;
    const std::string note = HolderNote(holder);
    ::WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, &start);
    return true;
}

} // namespace fw
