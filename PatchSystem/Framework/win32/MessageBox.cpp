// Message boxes over Win32. Win32 code only.
#include "../MessageBox.h"

#include "Windows.h"

namespace fw {

void ShowPlatformMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon)
{
    ::MessageBoxW(nullptr, W(text), W(caption), MB_OK | (icon == BoxIcon::Exclamation ? MB_ICONEXCLAMATION : 0));
}

} // namespace fw
