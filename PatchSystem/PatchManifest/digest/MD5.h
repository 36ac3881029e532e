// CMD5: the MD5 fingerprint of a local file or a byte buffer, as digest text that can be compared
// with a manifest entry's md5.
#pragma once

#include "MD5Context.h"

#include "../../Framework/File.h"

#include <cstdint>
#include <functional>
#include <string>

class CMD5 {
public:
    // The digest text of a file that could not be read whole. It holds a zero unit, and the
    // manifest reader cuts every digest at its first zero unit, so no manifest digest equals it.
    static const std::u16string INCOMPLETE;

    CMD5() = default;

    // Fingerprints the file at `path`; `status` receives the file's status record.
    // - The status query fails (nothing there, or 2 GiB or more, which the record cannot hold):
    //   the digest text stays empty and nothing is read.
    // - The file cannot be opened, a read fails, or it ends before the size in `status`
    //   (it shrank while being read): the digest text is INCOMPLETE.
    // Otherwise exactly `status.size` bytes are hashed, read in blocks, so memory does not grow
    // with the file. `onBlock`, when given, is told the size of each block as it is hashed;
    // `alsoHash`, when given, takes every block too, in order, so a second digest costs no
    // second read.
    CMD5(const std::u16string& path, fw::FileStatus& status, const std::function<void(size_t)>& onBlock = {},
         const std::function<void(const uint8_t*, size_t)>& alsoHash = {});

    // Digest of `length` bytes at `data`; replaces the object's digest and text, returns the text.
    std::u16string HashBuffer(const void* data, int32_t length);

    std::u16string GetHexDigest() const { return digestText_; }

private:
    void Store(const MD5Digest& digest);

    std::u16string digestText_;
    MD5Digest digest_{};
};
