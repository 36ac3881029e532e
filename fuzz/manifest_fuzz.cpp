// libFuzzer target: the manifest reader, the trailer reader after it (the key set it may carry
// included), the signature block found from the footer, and the key set reader on its own, over
// arbitrary bytes. The input is copied to a buffer of exactly its size, so any
// read past the reported size is caught by AddressSanitizer.
#include "PatchManifest/KeySet.h"
#include "PatchManifest/ListTrailer.h"

#include <algorithm>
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
    // A trailer is read whole or refused whole, and what it reads writes back to the same bytes.
    const TrailedList list = ReadTrailedList(exact.get(), static_cast<uint32_t>(size));
    const TrailerParse& trailer = list.trailer;
    std::string error;
    const std::optional<SignedRegions> regions = LocateSignatures(std::span<const uint8_t>(exact.get(), size), error);
    if (regions && (regions->contentEnd > regions->freshnessEnd || regions->freshnessEnd > regions->keySetEnd ||
                    regions->keySetEnd > size || regions->signatures.empty() ||
                    regions->signatures.size() > SIGNATURES_MAX))
        __builtin_trap();
    // A key set is read whole or refused whole, and writes back to the same bytes.
    const KeySetParse keySet = ParseKeySet(std::span<const uint8_t>(exact.get(), size));
    if (keySet.error.empty()) {
        const std::vector<uint8_t> statement = KeySetStatementBytes(keySet.keySet);
        const std::vector<uint8_t> again = KeySetBytes(statement, keySet.signatures);
        if (statement.size() != keySet.statementEnd || again.size() != size ||
            std::memcmp(again.data(), exact.get(), size) != 0 || keySet.keySet.threshold > keySet.keySet.release.size())
            __builtin_trap();
    }
    if (trailer.present && trailer.error.empty()) {
        std::vector<uint8_t> again = TrailerBytes(trailer.trailer);
        const std::vector<uint8_t> block = SignatureBlockBytes(trailer.signatures, trailer.keySet);
        again.insert(again.end(), block.begin(), block.end());
        if (again.size() != size - parse.end || std::memcmp(again.data(), exact.get() + parse.end, again.size()) != 0)
            __builtin_trap();
        // A whole trailer is also found from the end, with the same signatures and parts.
        if (!regions || regions->signatures != trailer.signatures ||
            regions->contentEnd != RegionsOf(parse.end, trailer.trailer).contentEnd ||
            !std::ranges::equal(KeySetOf(std::span<const uint8_t>(exact.get(), size), *regions), trailer.keySet) ||
            (!trailer.keySet.empty() && !ParseKeySet(trailer.keySet).error.empty()))
            __builtin_trap();
    }
    return 0;
}
