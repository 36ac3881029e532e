// The portable half of the file services: reading an open file, the lock holder's note. Portable
// code only.
#include "File.h"

namespace fw {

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
