// CMD5: file and buffer fingerprints.
#include "MD5.h"

#include "BlockPipeline.h"

#include <algorithm>
#include <vector>

const std::u16string CMD5::INCOMPLETE(u"\0incomplete", 11);

CMD5::CMD5(const std::u16string& path, fw::FileStatus& status, const std::function<void(size_t)>& onBlock,
           const std::function<void(const uint8_t*, size_t)>& alsoHash)
{
    if (!fw::QueryFileStatus(path, status))
        return;
    digestText_ = INCOMPLETE;
    fw::CReadFile file;
    if (!file.Open(path))
        return;

    MD5Context context;
    size_t remaining = static_cast<size_t>(status.size);
    if (remaining <= BlockPipeline::BLOCK_SIZE) {
        std::vector<uint8_t> block(remaining + 1);
        const long long got = remaining ? file.Read(block.data(), remaining) : 0;
        if (got != static_cast<long long>(remaining))
            return;
        context.Update(block.data(), remaining);
        if (alsoHash)
            alsoHash(block.data(), remaining);
        if (onBlock && remaining)
            onBlock(remaining);
    } else {
        // A large file is read here and hashed on a second thread, side by side.
        BlockPipeline pipeline([&](const uint8_t* data, size_t count) {
            context.Update(data, count);
            if (alsoHash)
                alsoHash(data, count);
        });
        while (remaining > 0) {
            const std::span<uint8_t> space = pipeline.Space();
            const long long got = file.Read(space.data(), std::min(space.size(), remaining));
            if (got <= 0)
                return;
            pipeline.Commit(static_cast<size_t>(got));
            remaining -= static_cast<size_t>(got);
            if (onBlock)
                onBlock(static_cast<size_t>(got));
        }
        pipeline.Finish();
    }
    Store(context.Final());
}

std::u16string CMD5::HashBuffer(const void* data, int32_t length)
{
    MD5Context context;
    context.Update(data, length > 0 ? static_cast<size_t>(length) : 0);
    Store(context.Final());
    return digestText_;
}

void CMD5::Store(const MD5Digest& digest)
{
    digest_ = digest;
    digestText_ = HexDigest(digest);
}
