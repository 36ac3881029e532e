// A pipeline of byte blocks: one thread fills blocks (receiving a body, reading a file) while
// consumers, each on a thread of its own, take every block in order (one hashes, another writes),
// so that all of them run side by side. A few blocks circulate, each free again once every
// consumer has had it, so memory stays the same whatever the total.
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
    using Consumer = std::function<void(const uint8_t*, size_t)>;

    // Each consumer runs on its own thread, once per block, in order. What one throws ends the
    // pipeline: the filling side gets the same exception at its next call.
    explicit BlockPipeline(Consumer consume) : BlockPipeline(std::vector<Consumer>{std::move(consume)}) {}
    explicit BlockPipeline(std::vector<Consumer> consumers);
    // Stops the consuming threads; blocks not yet consumed are dropped.
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Free room in the block being filled; waits for a block when all are in use.
    std::span<uint8_t> Space();
    // `count` bytes were written at the start of Space(); a full block goes to the consumers.
    void Commit(size_t count);
    // Hands over what is left and waits until every consumer has had every block.
    void Finish();

private:
    struct Filled {
        size_t block;
        size_t size;
        size_t pending; // consumers that have not had it yet
    };
    void Run(size_t consumer);
    void HandCurrent(); // with the lock held
    void RethrowFailure();

    std::vector<Consumer> consumers_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> free_;  // blocks ready to be filled
    std::deque<Filled> filled_; // blocks handed over and not yet had by every consumer, in order
    uint64_t firstFilled_ = 0;  // the sequence number of filled_.front()
    std::vector<uint64_t> next_; // each consumer's next sequence number
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false}; // failure_ is set: read by the filling side without the lock
    // The filling side's own: the block being filled and how much of it is.
    static constexpr size_t NONE = static_cast<size_t>(-1);
    size_t current_ = NONE;
    size_t fill_ = 0;
    std::vector<std::thread> workers_; // last, so that they start after everything above exists
};
