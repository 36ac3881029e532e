// What a transfer may take, judged as plain values: a deadline by which it must have ended, and a
// floor under its average rate over any window of time. Each platform's internet body asks the
// watch after every wait and every piece it receives, and fails the request when it says so.
// Portable code only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace fw {

using SteadyClock = std::chrono::steady_clock;

struct TransferPace {
    // The transfer, its connection and its headers included, must have ended by then; one
    // deadline may be shared by several requests that count as one fetch.
    std::optional<SteadyClock::time_point> deadline;
    // Once the request has run for a whole window, the bytes of its body received in any window
    // must average at least this many a second; 0: no floor.
    uint32_t floorBytesPerSecond = 0;
    uint32_t floorWindowMs = 60000;
};

class PaceWatch {
public:
    PaceWatch() = default;
    PaceWatch(const TransferPace& pace, SteadyClock::time_point start);

    void Received(size_t bytes, SteadyClock::time_point now);
    // Why the transfer must stop now, in a few words; nullptr while it may go on.
    const char* Judge(SteadyClock::time_point now) const;
    // How long a wait for the server may last before Judge must be asked again (never more than
    // `wait`).
    std::chrono::milliseconds Bound(SteadyClock::time_point now, std::chrono::milliseconds wait) const;
    // What is left of the deadline (at least 1 ms), or `wait` when that is less or there is none:
    // the longest a blocking call may wait for the server.
    std::chrono::milliseconds Left(SteadyClock::time_point now, std::chrono::milliseconds wait) const;

private:
    TransferPace pace_;
    SteadyClock::time_point start_{};
    uint64_t received_ = 0;
    // (time, bytes received by then), at most one a tenth of the window apart, none older than
    // the window needs.
    std::deque<std::pair<SteadyClock::time_point, uint64_t>> samples_;
};

} // namespace fw
