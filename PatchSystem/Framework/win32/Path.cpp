// Path text on Windows: file-system paths are UTF-16 already. Win32 code only.
#include "../Path.h"

namespace fw {

bool PathToText(const std::filesystem::path& path, std::u16string& text)
{
    const std::wstring& native = path.native();
    text.assign(native.begin(), native.end());
    return true;
}

std::filesystem::path TextToPath(const std::u16string& text)
{
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
}

std::u16string ShownPath(const std::u16string& text)
{
    return text; // "\" is the separator here
}

} // namespace fw
