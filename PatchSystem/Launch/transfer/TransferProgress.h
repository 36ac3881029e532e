// How a running download goes, shared between the thread that downloads and the one that shows it.
#pragma once

#include <atomic>
#include <cstdint>

struct TransferProgress {
    std::atomic<int32_t> received{0}; // body bytes taken so far (the entry's size for an up-to-date file)
    std::atomic<bool> cancel{false};  // set by the watcher: the download stops at the next piece
};
