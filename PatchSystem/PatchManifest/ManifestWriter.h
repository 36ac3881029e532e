// Writes the manifest's byte layout, for the publishing tool and for tests.
#pragma once

#include "ManifestEntry.h"

#include <cstdint>
#include <string>
#include <vector>

class ManifestWriter {
public:
    // Adds one entry. Returns an empty text, or why the layout cannot hold it: a size outside
    // 0 to 2 GiB - 1, or a time that does not fit in 32 bits. Nothing is added then.
    std::string Add(const std::u16string& name, int64_t size, int64_t time, const std::u16string& md5);

    size_t Count() const { return count_; }

    // The manifest bytes: the header (0 in the skipped field, the count) and the entries in
    // the order added, each with 0 in its skipped field.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> entries_;
    size_t count_ = 0;
};
