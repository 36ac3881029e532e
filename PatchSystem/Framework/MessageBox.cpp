// The portable half of message boxes: the recorder, the framework box and the application name.
// Portable code only.
#include "MessageBox.h"

#include "System.h"

namespace fw {
namespace {
std::function<void(const MessageBoxRecord&)>& Recorder()
{
    static std::function<void(const MessageBoxRecord&)> recorder;
    return recorder;
}
} // namespace

void ShowMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon)
{
    if (Recorder())
        Recorder()({text, caption, icon});
    else
        ShowPlatformMessageBox(text, caption, icon);
}

void FrameworkMessageBox(const std::u16string& text)
{
    ShowMessageBox(text, ApplicationName(), BoxIcon::Exclamation);
}

std::u16string ApplicationName()
{
    const std::u16string program = ProgramFileName();
    std::u16string name = program.substr(program.find_last_of(u"/\\") + 1);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0)
        name.erase(dot);
    return name;
}

void SetMessageBoxRecorder(std::function<void(const MessageBoxRecord&)> recorder)
{
    Recorder() = std::move(recorder);
}

} // namespace fw
