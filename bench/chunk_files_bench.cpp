// Writes the chunk files of 100,000 pairs and reads them back; reports rows per second. Writes
// those of a few pairs of 100,000 trials, whose sums file is the larger by far, as the example
// project's study at that many trials has them; reports the peak memory beside the sums' size.
#include "bench/support/large_partial.h"
#include "bench/support/peak_memory.h"
#include "storage/chunk_reader.h"
#include "storage/chunk_writer.h"

#include <QTemporaryDir>

#include <algorithm>

#include <benchmark/benchmark.h>

namespace {

using kivo::analysis::StudyPartial;

// Keep this a multiple of kScenarios: 100,000 / 4 gives 25,000 points per scenario, and the
// integer division would otherwise build fewer pairs than the range 0 to kRows passed to the chunk
// functions.
constexpr std::int64_t kRows = 100'000;
constexpr int kScenarios = 4;
constexpr int kYears = 60;
constexpr int kTrials = 1'000;
constexpr int kTargets = 3;

// Built on the first call and then shared by the write and read benchmarks, which both see it as
// const.
const StudyPartial& partial() {
    static const StudyPartial value =
        kivo::bench::largePartial({.scenarios = kScenarios,
                                   .pointsPerScenario = int(kRows / kScenarios),
                                   .codes = 4,
                                   .years = kYears,
                                   .trials = kTrials,
                                   .targets = kTargets});
    return value;
}

// Passes the rows of all iterations together, since kIsRate divides the total by the elapsed time:
// 10 iterations count 1,000,000 rows.
void rowsPerSecond(benchmark::State& state) {
    state.counters["rows/s"] =
        benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteChunk(benchmark::State& state) {
    QTemporaryDir dir;
    // The names are fixed before the loop, so each iteration after the first writes over the files
    // of the one before.
    const auto files = kivo::storage::chunkFilesFor(dir.path(), 0, kRows);
    partial(); // built once, outside the timing
    for (auto _ : state) {
        const kivo::Status status = kivo::storage::writeChunk(partial(), files);
        if (!status.ok())
            state.SkipWithError(status.error.toStdString().c_str());
    }
    rowsPerSecond(state);
}
// Real time counts the waiting on the disk, which CPU time would miss.
BENCHMARK(BM_WriteChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

const StudyPartial& fewPairsOfManyTrials() {
    static const StudyPartial value = kivo::bench::largePartial(
        {.scenarios = 1, .pointsPerScenario = 18, .codes = 3, .years = 50, .trials = 100'000});
    return value;
}

void BM_WriteChunkOfFewPairsOfManyTrials(benchmark::State& state) {
    QTemporaryDir dir;
    const StudyPartial& partial = fewPairsOfManyTrials();
    const auto files = kivo::storage::chunkFilesFor(dir.path(), partial.first, partial.end);
    double sumsMegabytes = 0.0;
    // Counts 8 bytes for each fund and margin value, in units of a million bytes. A block of
    // 100,000 trials by 50 years would come to 2 x 5,000,000 x 8 bytes, or 80 MB.
    for (const auto& [key, block] : partial.sums.blocks)
        sumsMegabytes += double(block.fund.size() + block.margin.size()) * 8.0 / 1e6;
    double peak = 0.0;
    for (auto _ : state) {
        // Reset before each write so that building the partial does not count towards the peak.
        // The partial itself stays in memory throughout, so compare peak_mb with sums_mb to judge
        // what writing adds.
        kivo::bench::resetPeak();
        const kivo::Status status = kivo::storage::writeChunk(partial, files);
        if (!status.ok())
            state.SkipWithError(status.error.toStdString().c_str());
        peak = std::max(peak, kivo::bench::peakMegabytes());
    }
    state.counters["sums_mb"] = sumsMegabytes;
    state.counters["peak_mb"] = peak;
}
BENCHMARK(BM_WriteChunkOfFewPairsOfManyTrials)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the chunk once before the loop, so the timing covers reading alone; without that file
// there is nothing to measure and the benchmark returns early.
void BM_ReadChunk(benchmark::State& state) {
    QTemporaryDir dir;
    const auto files = kivo::storage::chunkFilesFor(dir.path(), 0, kRows);
    if (const kivo::Status status = kivo::storage::writeChunk(partial(), files); !status.ok()) {
        state.SkipWithError(status.error.toStdString().c_str());
        return;
    }
    // Has to agree with what partial() was built from: 60 years, 3 targets and four entries of
    // 1,000 trials, one for each scenario.
    const kivo::storage::ChunkShape shape{kYears, kTargets,
                                          std::vector<std::uint64_t>(kScenarios, kTrials)};
    for (auto _ : state) {
        const auto read = kivo::storage::readChunk(files, 0, kRows, shape);
        if (!read.ok())
            state.SkipWithError(read.error.toStdString().c_str());
        // Keeps the compiler from discarding a result that nothing else uses.
        benchmark::DoNotOptimize(read.value);
    }
    rowsPerSecond(state);
}
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
