// ManifestEntry: one file of the patch server's manifest.
#pragma once

#include <cstdint>
#include <string>

struct ManifestEntry {
    int32_t size = 0;  // bytes
    int64_t time = 0;  // last write, seconds since 1970-01-01 00:00:00 UTC
    std::u16string name; // path relative to the program directory
    std::u16string md5;  // digest text as published; compared unit for unit

    bool operator==(const ManifestEntry&) const = default;
};
