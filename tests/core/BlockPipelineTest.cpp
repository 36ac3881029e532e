// The block pipeline: every consumer has every byte, in order, whatever the pieces; a consumer's
// failure reaches the filling side.
#include "PatchManifest/digest/BlockPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// 7936 + 1, cut to 1. Data shifted by 256 bytes therefore does not compare equal.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return bytes;
}

void Fill(BlockPipeline& pipeline, const std::vector<uint8_t>& bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size();) {
        const std::span<uint8_t> space = pipeline.Space();
        // The smallest of three limits: the room left in the block, the piece asked for and the
        // bytes still to go. The loop needs Space() to give at least one byte, since a count of 0
        // would never move `at`.
        const size_t count = std::min({space.size(), piece, bytes.size() - at});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, space.begin());
        pipeline.Commit(count);
        at += count;
    }
    pipeline.Finish();
}

TEST(BlockPipeline, EveryConsumerHasEveryByteInOrder)
{
    // More blocks than circulate, a last block that is not full, and pieces that straddle blocks.
    const std::vector<uint8_t> bytes = Pattern(BlockPipeline::BLOCK_COUNT * BlockPipeline::BLOCK_SIZE * 3 + 12345);
    for (const size_t consumers : {1u, 3u}) {
        // Sized before the lambdas take a reference, so the outer vector never moves and each
        // consumer appends only to its own element.
        std::vector<std::vector<uint8_t>> seen(consumers);
        std::vector<BlockPipeline::Consumer> take;
        for (size_t i = 0; i < consumers; ++i)
            take.push_back([&seen, i](const uint8_t* data, size_t count) { seen[i].insert(seen[i].end(), data, data + count); });
        BlockPipeline pipeline(std::move(take));
        Fill(pipeline, bytes, 300001);
        for (size_t i = 0; i < consumers; ++i)
            EXPECT_EQ(seen[i], bytes) << consumers << " consumers, consumer " << i;
    }
}

TEST(BlockPipeline, AConsumersFailureReachesTheFillingSide)
{
    size_t had = 0;
    BlockPipeline pipeline({[&](const uint8_t*, size_t count) { had += count; },
                            [](const uint8_t*, size_t) { throw std::runtime_error("disk full"); }});
    // The whole fill is inside the check, so the failure may surface from Space, Commit or Finish.
    EXPECT_THROW(Fill(pipeline, Pattern(BlockPipeline::BLOCK_SIZE * 8), BlockPipeline::BLOCK_SIZE), std::runtime_error);
}

} // namespace
