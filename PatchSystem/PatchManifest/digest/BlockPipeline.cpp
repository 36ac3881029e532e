// The block pipeline's two sides.
#include "BlockPipeline.h"

// Passes a byte stream from one producing thread to several consumers, each on its own thread and
// each seeing every block in order. The producer writes into Space, reports the bytes with Commit
// and ends with Finish; a block returns to the free list once all consumers have passed it. The
// blocks are made before the threads, which start using them at once.
BlockPipeline::BlockPipeline(std::vector<Consumer> consumers)
    : consumers_(std::move(consumers)), next_(consumers_.size(), 0)
{
    for (size_t i = 0; i < BLOCK_COUNT; ++i) {
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(BLOCK_SIZE));
        free_.push_back(i);
    }
    for (size_t i = 0; i < consumers_.size(); ++i)
        workers_.emplace_back(&BlockPipeline::Run, this, i);
}

BlockPipeline::~BlockPipeline()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Workers leave without taking the blocks still queued, so only Finish ensures that
        // consumers have seen everything.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void BlockPipeline::Run(size_t consumer)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || next_[consumer] < firstFilled_ + filled_.size(); });
        if (stopping_)
            return;
        const size_t at = static_cast<size_t>(next_[consumer] - firstFilled_);
        // Copied because the queue may change while the lock is released; the block itself stays
        // put, as this consumer still counts in its `pending`.
        const Filled next = filled_[at];
        // After a failure blocks are still counted off but no longer consumed, so the queue drains
        // and Finish does not wait forever.
        if (!failure_) {
            lock.unlock();
            try {
                consumers_[consumer](blocks_[next.block].get(), next.size);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                failed_ = true;
                lock.unlock();
            }
            lock.lock();
        }
        ++next_[consumer];
        // The block is free once every consumer has had it; blocks leave in order.
        filled_[static_cast<size_t>(next_[consumer] - 1 - firstFilled_)].pending--;
        while (!filled_.empty() && filled_.front().pending == 0) {
            free_.push_back(filled_.front().block);
            filled_.pop_front();
            ++firstFilled_;
        }
        changed_.notify_all();
    }
}

void BlockPipeline::RethrowFailure()
{
    if (failure_)
        std::rethrow_exception(failure_);
}

std::span<uint8_t> BlockPipeline::Space()
{
    // The lock is taken only to change blocks or to pass on a failure, not for every piece.
    if (current_ == NONE || failed_) {
        std::unique_lock<std::mutex> lock(mutex_);
        // With no block free, the producer waits here until the slowest consumer gives one back.
        changed_.wait(lock, [this] { return failure_ || current_ != NONE || !free_.empty(); });
        RethrowFailure();
        if (current_ == NONE) {
            current_ = free_.back();
            free_.pop_back();
            fill_ = 0;
        }
    }
    return {blocks_[current_].get() + fill_, BLOCK_SIZE - fill_};
}

// The caller must hold mutex_.
void BlockPipeline::HandCurrent()
{
    filled_.push_back({current_, fill_, consumers_.size()});
    current_ = NONE;
    fill_ = 0;
    changed_.notify_all();
}

void BlockPipeline::Commit(size_t count)
{
    // `count` must not exceed the size of the last Space.
    fill_ += count;
    if (fill_ == BLOCK_SIZE) {
        const std::lock_guard<std::mutex> lock(mutex_);
        HandCurrent();
    }
}

void BlockPipeline::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != NONE && fill_ > 0)
        HandCurrent();
    // Waits for the queue to empty before passing on a failure, so no consumer is still running
    // when this throws.
    changed_.wait(lock, [this] { return filled_.empty(); });
    RethrowFailure();
}
