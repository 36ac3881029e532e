// UTF-16 to POSIX path conversion. POSIX code only.
#include "NativePath.h"

#include "../Utf.h"

namespace fw {

bool ToNativePath(const std::u16string& path, std::string& native)
{
    if (path.find(u'\0') != std::u16string::npos || !Utf16ToUtf8(path, native))
        return false;
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return true;
}

} // namespace fw
