// The portable half of the file services: reading an open file. Portable code only.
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

} // namespace fw
