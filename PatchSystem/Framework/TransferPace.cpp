// The transfer's deadline and rate floor, judged as plain values. Portable code only.
#include "TransferPace.h"

#include <algorithm>

namespace fw {

PaceWatch::PaceWatch(const TransferPace& pace, SteadyClock::time_point start) : pace_(pace), start_(start)
{
    samples_.emplace_back(start, 0);
}

void PaceWatch::Received(size_t bytes, SteadyClock::time_point now)
{
    received_ += bytes;
    if (pace_.floorBytesPerSecond == 0)
        return;
    const auto window = std::chrono::milliseconds(pace_.floorWindowMs);
    if (samples_.empty() || now - samples_.back().first >= window / 10)
        samples_.emplace_back(now, received_);
    else
        samples_.back().second = received_;
    // Judge needs the last sample at or before now - window; anything older than that is spent.
    while (samples_.size() > 2 && samples_[1].first <= now - window)
        samples_.pop_front();
}

const char* PaceWatch::Judge(SteadyClock::time_point now) const
{
    if (pace_.deadline && now >= *pace_.deadline)
        return "the transfer did not end within its deadline";
    if (pace_.floorBytesPerSecond == 0 || samples_.empty())
        return nullptr;
    const auto window = std::chrono::milliseconds(pace_.floorWindowMs);
    if (now - start_ < window)
        return nullptr;
    // The bytes counted since the last sample at or before now - window: a span of at least the
    // window, at most a tenth of it longer.
    uint64_t before = samples_.front().second;
    for (const auto& [when, bytes] : samples_) {
        if (when > now - window)
            break;
        before = bytes;
    }
    const uint64_t needed = static_cast<uint64_t>(pace_.floorBytesPerSecond) * pace_.floorWindowMs / 1000;
    if (received_ - before < needed)
        return "the transfer was slower than its floor";
    return nullptr;
}

std::chrono::milliseconds PaceWatch::Left(SteadyClock::time_point now, std::chrono::milliseconds wait) const
{
    if (!pace_.deadline)
        return wait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*pace_.deadline - now);
    return std::min(wait, std::max(left, std::chrono::milliseconds(1)));
}

std::chrono::milliseconds PaceWatch::Bound(SteadyClock::time_point now, std::chrono::milliseconds wait) const
{
    wait = Left(now, wait);
    if (pace_.floorBytesPerSecond != 0)
        wait = std::min(wait, std::chrono::milliseconds(1000));
    return wait;
}

} // namespace fw
