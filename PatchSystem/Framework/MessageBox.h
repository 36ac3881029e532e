// Message boxes: the platform's plain box and the framework's box. Tests install a recorder that
// receives every box instead of the screen.
// Portable interface; bodies in win32/MessageBox.cpp and posix/MessageBox.cpp.
#pragma once

#include <functional>
#include <string>

namespace fw {

enum class BoxIcon { None, Exclamation };

struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    BoxIcon icon;
};

// The platform's box with one OK button, no owner window; returns when the player closes it.
// On POSIX it is a "caption: text" line on standard error.
void ShowMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon);

// The framework's box: OK, the exclamation icon, and the application name as caption.
void FrameworkMessageBox(const std::u16string& text);

// The application name: the program file's name without its extension.
std::u16string ApplicationName();

// The platform's own box, behind ShowMessageBox.
void ShowPlatformMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon);

// While a recorder is set, boxes go to it and nothing is shown. An empty recorder restores the
// screen.
void SetMessageBoxRecorder(std::function<void(const MessageBoxRecord&)> recorder);

} // namespace fw
