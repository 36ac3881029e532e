// MD5 digests of buffers and files.
#include "PatchManifest/digest/MD5.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MD5, Rfc1321TestSuite)
{
    const struct {
        std::string input;
        std::u16string digest;
    } cases[] = {
        {"", u"d41d8cd98f00b204e9800998ecf8427e"},
        {"a", u"0cc175b9c0f1b6a831c399e269772661"},
        {"abc", u"900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", u"f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", u"c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", u"d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         u"57edf4a22be3c955ac49da2e2107b67a"},
    };
    // One object hashes all the inputs in turn, so each call must start from a clean state. The
    // two longest inputs, 62 and 80 bytes, need a second 64-byte block once the padding and length
    // are added.
    CMD5 md5;
    for (const auto& c : cases) {
        EXPECT_EQ(md5.HashBuffer(c.input.data(), static_cast<int32_t>(c.input.size())), c.digest) << c.input;
        EXPECT_EQ(md5.GetHexDigest(), c.digest); // only the latest digest is kept
    }
}

TEST(MD5, IncrementalUpdatesMatchOneShot)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    CMD5 whole;
    const std::u16string expected = whole.HashBuffer(data.data(), static_cast<int32_t>(data.size()));
    // The steps lie around the 64-byte block: below it, exactly on it, and just over it, so
    // partial blocks have to be carried between calls.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 127u}) {
        MD5Context context;
        // The last piece is cut to what is left. With steps of 127, seven pieces cover 889 bytes
        // and the eighth has only 111.
        for (size_t at = 0; at < data.size(); at += step)
            context.Update(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(HexDigest(context.Final()), expected) << step;
    }
}

TEST(MD5, FilesOfAwkwardSizesMatchTheirBuffers)
{
    TempDir dir;
    // At 55 bytes the padding byte and the 8-byte length just fill one block, and at 56 they need
    // another. The large sizes need many blocks and end on or just past a boundary.
    for (size_t size : {0u, 55u, 56u, 63u, 64u, 65u, 256u * 1024u, 256u * 1024u + 1u, 3u * 1024u * 1024u + 17u}) {
        std::string bytes(size, '\0');
        // The shifted index makes neighbouring runs of 256 bytes differ, where the product alone
        // would repeat.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
        const auto path = dir.Write("f" + std::to_string(size), bytes);
        fw::FileStatus status;
        const CMD5 file(path, status);
        CMD5 buffer;
        EXPECT_EQ(file.GetHexDigest(), buffer.HashBuffer(bytes.data(), static_cast<int32_t>(size))) << size;
        EXPECT_EQ(status.size, static_cast<int32_t>(size));
    }
}

TEST(MD5, FilesThatCannotBeReadMatchNoDigest)
{
    TempDir dir;
    fw::FileStatus status;
    // Nothing there: empty text, nothing read.
    EXPECT_EQ(CMD5(dir.Path(u"missing"), status).GetHexDigest(), u"");
    // A directory passes the status query but cannot be read as a file.
    EXPECT_EQ(CMD5(dir.Path(u""), status).GetHexDigest(), CMD5::INCOMPLETE);
    // A digest in hex has 32 digits, so neither this 11-unit text nor the empty one can equal it.
    EXPECT_EQ(CMD5::INCOMPLETE.size(), 11u);
    EXPECT_EQ(CMD5::INCOMPLETE[0], u'\0');
}

} // namespace
