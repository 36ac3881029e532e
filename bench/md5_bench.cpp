// MD5 throughput over buffers of several sizes.
#include "PatchManifest/digest/MD5Context.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MD5(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        // A fresh context each pass, so its setup is timed along with the hashing.
        MD5Context context;
        context.Update(data.data(), data.size());
        benchmark::DoNotOptimize(context.Final());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 1023 is 15 whole 64-byte blocks and 63 bytes over, so a partial block is timed too.
BENCHMARK(BM_MD5)->Arg(64)->Arg(1023)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);

BENCHMARK_MAIN();
