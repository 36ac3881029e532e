// Hashing progress on standard error.
#include "Progress.h"

#include "../../../Framework/System.h"

#include <cstdio>

namespace {
constexpr auto SHOW_AFTER = std::chrono::seconds(1);
constexpr auto SHOW_EVERY = std::chrono::milliseconds(200);
}

Progress::Progress(size_t files, uintmax_t bytes)
    : enabled_(fw::IsStandardErrorTerminal()), files_(files), bytes_(bytes)
{
}

void Progress::BytesHashed(uintmax_t bytes)
{
    bytesDone_ += bytes;
    Show();
}

void Progress::FileDone()
{
    ++filesDone_;
    Show();
}

void Progress::Show()
{
    const auto now = Clock::now();
    if (!enabled_ || now - start_ < SHOW_AFTER || now - lastShown_ < SHOW_EVERY)
        return;
    lastShown_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rhashing: %zu of %zu files, %ju of %ju MiB", filesDone_, files_, bytesDone_ >> 20, bytes_ >> 20);
    std::fflush(stderr);
}

void Progress::Finish()
{
    if (shown_)
        std::fputs("\r\033[K", stderr);
}
