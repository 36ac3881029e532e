// How a running download goes, shared between the thread that downloads and the one that shows it.
#pragma once

#include <atomic>
#include <cstdint>

struct TransferProgress {
    enum Phase : int { Preparing, Receiving, Ended };

    std::atomic<int32_t> received{0}; // body bytes taken so far (the entry's size for an up-to-date file)
    std::atomic<bool> cancel{false};  // set by the watcher: the download stops at the next piece
    // Preparing until the body starts to arrive (the download sets Receiving); the owner sets Ended
    // when the download returned. Each change is announced with notify_all.
    std::atomic<int> phase{Preparing};

    void Enter(Phase next)
    {
        phase = next;
        phase.notify_all();
    }
};
