// How a running download goes, shared between the thread that downloads and the one that shows it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct TransferProgress {
    enum Phase : int { Preparing, Receiving, Ended };

    std::atomic<int32_t> received{0}; // body bytes taken so far (the entry's size for an up-to-date file)
    std::atomic<bool> cancel{false};  // set by the watcher: the download stops at the next piece
    // Preparing until the body starts to arrive (the download sets Receiving); the owner sets Ended
    // when the download returned. Read freely; changed only through Enter.
    std::atomic<int> phase{Preparing};

    void Enter(Phase next)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            phase = next;
        }
        changed_.notify_all();
    }

    // Waits until the phase is no longer `from`, and returns the one it became. A mutex and a
    // condition, not the atomic's own wait: the Windows toolchain's library can lose that wait's
    // wake-up, and a launcher would then hang before its progress window, every box answered.
    Phase AwaitChange(Phase from)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return phase.load() != from; });
        return static_cast<Phase>(phase.load());
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};
