// Progress on a terminal: one line on standard error, redrawn in place. POSIX code only.
#include "../ProgressWindow.h"

#include "../System.h"
#include "../Utf.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace fw {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int)
{
    stopRequested = 1;
}

// SIGINT and SIGTERM ask the work to stop while it runs; the previous handlers come back after.
class StopSignals {
public:
    StopSignals()
    {
        stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESTART; // the work's own calls go on; it sees the request at its next step
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInt_);
        ::sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals()
    {
        ::sigaction(SIGINT, &previousInt_, nullptr);
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

void DrawLine(const ProgressState& state, const char* end)
{
    // Carriage return, then clear to the end of the line, so a shorter line leaves nothing behind.
    std::fprintf(stderr, "\r\033[K%s%s", Utf16ToUtf8Lossy(state.detail).c_str(), end);
    std::fflush(stderr);
}

} // namespace

void RunProgressWindow(const ProgressView& view, std::chrono::milliseconds delay)
{
    using Clock = std::chrono::steady_clock;
    const StopSignals signals;
    const bool terminal = IsStandardErrorTerminal();
    const auto start = Clock::now();
    auto nextDraw = start + delay;
    bool shown = false, cancelled = false;
    while (!view.finished()) {
        if (stopRequested && !cancelled) {
            view.cancel();
            cancelled = true;
        }
        if (terminal && Clock::now() >= nextDraw) {
            DrawLine(view.state(), "");
            shown = true;
            nextDraw = Clock::now() + std::chrono::milliseconds(250);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (shown)
        DrawLine(view.state(), "\n");
}

} // namespace fw
