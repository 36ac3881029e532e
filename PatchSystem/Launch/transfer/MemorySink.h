// The sink of a download into memory: the body, held up to a bound.
#pragma once

#include "BodySink.h"

#include <vector>

class MemorySink : public BodySink {
public:
    // `announced`: the size the server gave beforehand, trusted for the first allocation only;
    // `bound`: the most that is held. Passing the bound, announced or received, raises
    // CMemoryException.
    MemorySink(uint32_t announced, size_t bound) : announced_(announced), bound_(bound) {}

    bool Begin() override;
    std::span<uint8_t> Space() override { return chunk_; }
    bool Commit(size_t count) override;
    // Puts one zero byte behind the body.
    void End() override;

    // The body with its zero byte; the body's own size is one less.
    std::vector<uint8_t> Take() { return std::move(body_); }

private:
    static constexpr size_t CHUNK = 1023;
    uint32_t announced_;
    size_t bound_;
    std::vector<uint8_t> body_;
    uint8_t chunk_[CHUNK + 1];
};
