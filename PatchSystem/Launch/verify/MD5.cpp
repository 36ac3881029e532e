// CMD5: file and buffer fingerprints.
#include "MD5.h"

#include <algorithm>
#include <vector>

// Fingerprints a file or a buffer with MD5 and keeps the digest both as bytes and as text. The
// text is this marker from the moment a file's status is known until its last byte is hashed. The
// explicit length is needed because the literal starts with a zero unit, which would otherwise end
// it at once.
const std::u16string CMD5::INCOMPLETE(u"\0incomplete", 11);

namespace {
constexpr size_t READ_BLOCK = 256 * 1024;
}

CMD5::CMD5(const std::u16string& path, fw::FileStatus& status, const std::function<void(size_t)>& onBlock)
{
    if (!fw::QueryFileStatus(path, status))
        return;
    digestText_ = INCOMPLETE;
    fw::CReadFile file;
    if (!file.Open(path))
        return;

    // The extra byte keeps the block from being empty: a file of 0 bytes gets a block of 1.
    std::vector<uint8_t> block(std::min<size_t>(READ_BLOCK, static_cast<size_t>(status.size) + 1));
    MD5Context context;
    size_t remaining = static_cast<size_t>(status.size);
    while (remaining > 0) {
        const long long got = file.Read(block.data(), std::min(block.size(), remaining));
        // A file that fails or ends before the size in `status` keeps the INCOMPLETE text.
        if (got <= 0)
            return;
        context.Update(block.data(), static_cast<size_t>(got));
        remaining -= static_cast<size_t>(got);
        if (onBlock)
            onBlock(static_cast<size_t>(got));
    }
    Store(context.Final());
}

std::u16string CMD5::HashBuffer(const void* data, int32_t length)
{
    MD5Context context;
    // A negative length is hashed as empty input rather than converted to a huge size.
    context.Update(data, length > 0 ? static_cast<size_t>(length) : 0);
    Store(context.Final());
    return digestText_;
}

void CMD5::Store(const MD5Digest& digest)
{
    digest_ = digest;
    digestText_ = HexDigest(digest);
}
