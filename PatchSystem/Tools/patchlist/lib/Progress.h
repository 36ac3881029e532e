// Hashing progress on standard error, shown only on a terminal and only once the work has taken
// a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>

class Progress {
public:
    Progress(size_t files, uintmax_t bytes);
    void BytesHashed(uintmax_t bytes);
    void FileDone();
    void Finish();

private:
    void Show();

    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    size_t files_;
    size_t filesDone_ = 0;
    uintmax_t bytes_;
    uintmax_t bytesDone_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_{};
};
