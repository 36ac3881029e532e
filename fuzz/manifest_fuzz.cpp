// libFuzzer target: the manifest reader over arbitrary bytes. The input is copied to a buffer of
// exactly its size, so any read past the reported size is caught by AddressSanitizer.
#include "PatchManifest/ManifestReader.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xffffffffu)
        return 0;
    const auto exact = std::make_unique<uint8_t[]>(size);
    if (size)
        std::memcpy(exact.get(), data, size);
    const ManifestParse parse = ParseManifest(exact.get(), static_cast<uint32_t>(size));
    // Either a whole manifest or nothing.
    if (!parse.error.empty() && !parse.entries.empty())
        __builtin_trap();
    return 0;
}
