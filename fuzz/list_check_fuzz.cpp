// libFuzzer target: the two-role check of a signed list over arbitrary bytes, with real keys whose
// public points build-and-run.sh makes for the run (LAUNCH_FUZZ_KEYS: a file of three 64-byte
// points, two release keys and a refresh key) and a seed it signed with them, so mutations start
// from a list that is accepted. Whatever arrives, a list is accepted whole or refused, and an
// accepted one holds together.
#include "PatchManifest/signature/KeySetVerifier.h"
#include "PatchManifest/signature/ListVerifier.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

std::vector<fw::P256Point> points;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* path = std::getenv("LAUNCH_FUZZ_KEYS");
    std::ifstream in(path ? path : "", std::ios::binary);
    fw::P256Point point;
    while (in.read(reinterpret_cast<char*>(point.data()), point.size()))
        points.push_back(point);
    if (points.size() != 3)
        points.assign(3, fw::P256Point{}); // no keys given: the parsers are still exercised
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xffffffffu)
        return 0;
    const auto exact = std::make_unique<uint8_t[]>(size);
    if (size)
        std::memcpy(exact.get(), data, size);
    const std::span<const uint8_t> bytes(exact.get(), size);
    const ListKeys twoRoles{{points[0], points[1]}, 2, {points[2]}};
    const ListKeys oneKey{{points[0], points[0]}, 1, {}};
    for (const ListKeys* keys : {&twoRoles, &oneKey}) {
        const ListVerdict verdict = VerifyList(bytes, *keys, "live");
        if (verdict.list.has_value() != (verdict.refusal == ListRefusal::None) || verdict.releaseKeysCounted > 2)
            __builtin_trap();
        if (verdict.list) {
            const VerifiedList& list = *verdict.list;
            if (list.Trailer().sha256.size() != list.Entries().size() || list.Trailer().channel != "live" ||
                list.ReleaseSigners().size() < keys->threshold || list.Trailer().expires <= list.Trailer().issued)
                __builtin_trap();
        }
    }
    // The same points as root keys: a key set is vouched for whole or refused, and one that is
    // vouched for names keys a list can be checked with.
    const KeySetVerdict keySet = VerifyKeySet(bytes, points, 2);
    if (keySet.keySet.has_value() != (keySet.refusal == KeySetRefusal::None) || keySet.rootKeysCounted > 3)
        __builtin_trap();
    if (keySet.keySet) {
        const ListKeys keys = keySet.keySet->Keys(ListKeys{});
        if (keys.release.empty() || keys.threshold > keys.release.size() || keySet.keySet->RootSigners().size() < 2)
            __builtin_trap();
        VerifyList(bytes, keys, "live");
    }
    return 0;
}
