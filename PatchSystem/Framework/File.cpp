// The portable half of the file services: a file committed, reading an open file, the lock
// holder's note. Portable code only.
#include "File.h"

#include <random>
#include <system_error>

namespace fw {

bool WriteTemporaryFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly,
                        std::filesystem::path& temporary, std::string& error)
{
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        temporary = path;
        temporary += ".tmp-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(random() % 1000000);
        if (WriteNewFile(temporary, bytes, ownerOnly, error))
            return true;
        std::error_code ec;
        if (attempt == 9 || !std::filesystem::exists(std::filesystem::symlink_status(temporary, ec))) {
            error = temporary.filename().string() + ": " + error;
            return false; // not only a name another run holds
        }
    }
}

bool CommitFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool ownerOnly, bool replace,
                std::string& error)
{
    std::filesystem::path temporary;
    if (!WriteTemporaryFile(path, bytes, ownerOnly, temporary, error))
        return false;
    if (RenameFile(temporary, path, replace, error))
        return true;
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    if (replace)
        error = "cannot be replaced: " + error;
    return false;
}

CReadFile::~CReadFile()
{
    if (file_)
        std::fclose(file_);
}

long long CReadFile::Read(void* buffer, size_t count)
{
    if (!file_)
        return -1;
    const size_t got = std::fread(buffer, 1, count, file_);
    if (got == 0 && std::ferror(file_))
        return -1;
    return static_cast<long long>(got);
}

std::string HolderNote(const std::string& holder)
{
    std::string note = holder.substr(0, CFileLock::HOLDER_NOTE_BYTES);
    note.resize(CFileLock::HOLDER_NOTE_BYTES, ' ');
    return note;
}

std::string HolderFromNote(const char* note, size_t size)
{
    std::string holder(note, size);
    const size_t end = holder.find_last_not_of(std::string(" \0\r\n", 4));
    holder.resize(end == std::string::npos ? 0 : end + 1);
    return holder;
}

} // namespace fw
