// Philox4x32-10 throughput: blocks per second, reported as items_per_second with one item per
// block. Work size: `blocks` blocks per iteration.
#include "engine/philox.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using kivo::engine::Philox4x32;

constexpr std::uint32_t kBlocksPerIteration = 1u << 16;

void philoxBlocks(benchmark::State& state) {
    const Philox4x32::Key key = Philox4x32::keyFromSeed(0x0123456789ABCDEFull);
    std::uint32_t offset = 0;
    for (auto _ : state) {
        std::uint32_t mix = 0;
        for (std::uint32_t i = 0; i < kBlocksPerIteration; ++i) {
            const Philox4x32::Block block = Philox4x32::generate({offset + i, 7u, 0u, 0u}, key);
            mix ^= block[0] ^ block[1] ^ block[2] ^ block[3];
        }
        benchmark::DoNotOptimize(mix);
        offset += kBlocksPerIteration;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocksPerIteration);
    state.counters["blocks"] = kBlocksPerIteration;
}

// The same blocks turned into uniforms, as the bootstrap and the comorbidity draws use them.
void philoxUniforms(benchmark::State& state) {
    const Philox4x32::Key key = Philox4x32::keyFromSeed(42);
    std::uint32_t offset = 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::uint32_t i = 0; i < kBlocksPerIteration; ++i)
            sum += Philox4x32::uniform(Philox4x32::generate({offset + i, 0u, 0u, 0u}, key));
        benchmark::DoNotOptimize(sum);
        offset += kBlocksPerIteration;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocksPerIteration);
    state.counters["blocks"] = kBlocksPerIteration;
}

} // namespace

BENCHMARK(philoxBlocks);
BENCHMARK(philoxUniforms);
