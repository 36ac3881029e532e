// The block pipeline's two sides.
#include "BlockPipeline.h"

BlockPipeline::BlockPipeline(std::function<void(const uint8_t*, size_t)> consume) : consume_(std::move(consume))
{
    for (size_t i = 0; i < BLOCK_COUNT; ++i) {
        blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(BLOCK_SIZE));
        free_.push_back(i);
    }
    worker_ = std::thread(&BlockPipeline::Run, this);
}

BlockPipeline::~BlockPipeline()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BlockPipeline::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !filled_.empty(); });
        if (stopping_)
            return;
        const Filled next = filled_.front();
        filled_.pop_front();
        consuming_ = true;
        if (!failure_) {
            lock.unlock();
            try {
                consume_(blocks_[next.block].get(), next.size);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                failed_ = true;
                lock.unlock();
            }
            lock.lock();
        }
        consuming_ = false;
        free_.push_back(next.block);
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

void BlockPipeline::HandCurrent()
{
    filled_.push_back({current_, fill_});
    current_ = NONE;
    fill_ = 0;
    changed_.notify_all();
}

void BlockPipeline::Commit(size_t count)
{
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
    changed_.wait(lock, [this] { return filled_.empty() && !consuming_; });
    RethrowFailure();
}
