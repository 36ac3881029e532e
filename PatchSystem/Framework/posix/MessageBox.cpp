// Message boxes on POSIX: a "caption: text" line on standard error. POSIX code only.
#include "../MessageBox.h"

#include "../Utf.h"

#include <cstdio>

namespace fw {

void ShowPlatformMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon)
{
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8Lossy(caption).c_str(), Utf16ToUtf8Lossy(text).c_str());
    std::fflush(stderr);
}

} // namespace fw
