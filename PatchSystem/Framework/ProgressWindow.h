// Showing the player how work on another thread goes, and letting them stop it.
// Portable interface; bodies in win32/ProgressWindow.cpp (a window with standard controls and the
// taskbar button) and posix/ProgressWindow.cpp (one line on a terminal).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace fw {

struct ProgressState {
    int64_t done = 0;
    int64_t total = 0;
    std::u16string detail; // the line under the bar: sizes, speed, time left
};

struct ProgressView {
    std::u16string heading;                // the text above the bar
    std::u16string cancelLabel;            // the button that stops the work
    std::function<bool()> finished;        // true once the work has ended, whatever the outcome
    std::function<ProgressState()> state;  // read a few times a second; never blocks
    std::function<void()> cancel;          // the player asked to stop
};

// Returns once `view.finished()` is true. Shows nothing unless the work is still running after
// `delay`; then shows the progress until the work ends and takes it away at once.
// - Windows: a small window captioned with the program name, with the heading, a progress bar,
//   the detail line and the cancel button; closing it counts as cancel. The taskbar button shows
//   the same progress where the system offers it.
// - POSIX: when standard error is a terminal, one line redrawn in place and a final line at the
//   end; otherwise nothing. SIGINT and SIGTERM count as cancel while it runs.
void RunProgressWindow(const ProgressView& view, std::chrono::milliseconds delay);

} // namespace fw
