// Path text on POSIX: UTF-8 names. POSIX code only.
#include "../Path.h"

#include "../Utf.h"
#include "NativePath.h"

namespace fw {

bool PathToText(const std::filesystem::path& path, std::u16string& text)
{
    return Utf8ToUtf16(path.native(), text);
}

std::filesystem::path TextToPath(const std::u16string& text)
{
    std::string native;
    ToNativePath(text, native);
    return native;
}

std::u16string ShownPath(const std::u16string& text)
{
    std::u16string shown = text;
    for (char16_t& unit : shown)
        if (unit == u'\\')
            unit = u'/';
    return shown;
}

} // namespace fw
