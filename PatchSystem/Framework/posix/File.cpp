// File services over POSIX. POSIX code only.
#include "../File.h"

#include "NativePath.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace fw {

bool QueryFileStatus(const std::u16string& path, FileStatus& status)
{
    std::string native;
    struct stat st {};
    if (!ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0)
        return false;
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
    if (file_ || !ToNativePath(path, native))
        return false;
    file_ = std::fopen(native.c_str(), "rb");
    if (file_)
        std::setvbuf(file_, nullptr, _IONBF, 0); // callers read in large blocks of their own
    return file_ != nullptr;
}

} // namespace fw
