// A pipeline of byte blocks: one thread fills blocks (receiving a body, reading a file) while a
// thread of its own consumes them (hashing, writing), so the two run side by side. A few blocks
// circulate between them, so memory stays the same whatever the total.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class BlockPipeline {
public:
    static constexpr size_t BLOCK_SIZE = 1 << 20;
    static constexpr size_t BLOCK_COUNT = 4;

    // `consume` runs on the pipeline's thread, once per block, in order. What it throws ends the
    // pipeline: the filling side gets the same exception at its next call.
    explicit BlockPipeline(std::function<void(const uint8_t*, size_t)> consume);
    // Stops the consuming thread; blocks not yet consumed are dropped.
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Free room in the block being filled; waits for a block when all are in use.
    std::span<uint8_t> Space();
    // `count` bytes were written at the start of Space(); a full block goes to the consumer.
    void Commit(size_t count);
    // Hands over what is left and waits until every block has been consumed.
    void Finish();

private:
    struct Filled {
        size_t block;
        size_t size;
    };
    void Run();
    void HandCurrent(); // with the lock held
    void RethrowFailure();

    std::function<void(const uint8_t*, size_t)> consume_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> free_;  // blocks ready to be filled
    std::deque<Filled> filled_; // blocks waiting for the consumer, in order
    bool consuming_ = false;    // the consumer holds a block
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false}; // failure_ is set: read by the filling side without the lock
    // The filling side's own: the block being filled and how much of it is.
    static constexpr size_t NONE = static_cast<size_t>(-1);
    size_t current_ = NONE;
    size_t fill_ = 0;
    std::thread worker_; // last, so that it starts after everything above exists
};
