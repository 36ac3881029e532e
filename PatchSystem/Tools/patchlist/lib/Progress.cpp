// Progress of work over many files on standard error.
#include "Progress.h"

#include "../../../Framework/System.h"

#include <cstdio>

namespace {
// Work done within a second draws nothing; after that the line is redrawn at most five times a
// second.
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto SHOW_EVERY = std::chrono::milliseconds(200);
}

Progress::Progress(std::string what, size_t files, uintmax_t bytes)
    : what_(std::move(what)), enabled_(fw::IsStandardErrorTerminal()), files_(files), bytes_(bytes)
{
    // Printed whether or not this is a terminal, so a log file gets it too. The shift by 20 turns
    // bytes into whole MiB, rounded down.
    if (bytes_ >= LARGE_BYTES)
        std::fprintf(stderr, "patchlist: %s: %zu file(s), %ju MiB\n", what_.c_str(), files_, bytes_ >> 20);
}

void Progress::BytesHashed(uintmax_t bytes)
{
    bytesDone_ += bytes;
    Show();
}

void Progress::FileDone(uintmax_t bytes)
{
    ++filesDone_;
    bytesDone_ += bytes;
    Show();
}

void Progress::Show()
{
    const auto now = Clock::now();
    if (!enabled_ || now - start_ < SHOW_AFTER || now - lastShown_ < SHOW_EVERY)
        return;
    lastShown_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r%s: %zu of %zu files, %ju of %ju MiB", what_.c_str(), filesDone_, files_, bytesDone_ >> 20,
                 bytes_ >> 20);
    std::fflush(stderr);
}

void Progress::Finish()
{
    // Clears the rewritten line for whatever is printed next. With shown_ reset, the destructor's
    // later call does nothing.
    if (shown_)
        std::fputs("\r\033[K", stderr);
    shown_ = false;
}
