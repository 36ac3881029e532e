// File services over the Windows runtime and Win32. Win32 code only.
#include "../File.h"

#include "Windows.h"

#include <climits>
#include <sys/stat.h>
#include <sys/types.h>

namespace fw {

bool QueryFileStatus(const std::u16string& path, FileStatus& status)
{
    struct _stat64 st {};
    if (path.find(u'\0') != std::u16string::npos || ::_wstat64(W(path), &st) != 0)
        return false;
    if (st.st_size > INT32_MAX)
        return false;
    status.size = static_cast<int32_t>(st.st_size);
    status.modified = st.st_mtime;
    status.isDirectory = (st.st_mode & _S_IFDIR) != 0;
    return true;
}

bool CReadFile::Open(const std::u16string& path)
{
    if (file_ || path.find(u'\0') != std::u16string::npos)
        return false;
    file_ = ::_wfopen(W(path), L"rb");
    if (file_)
        std::setvbuf(file_, nullptr, _IONBF, 0); // callers read in large blocks of their own
    return file_ != nullptr;
}

} // namespace fw
