// Writes the chunk files of 100,000 pairs and reads them back; reports rows per second.
#include "storage/chunk_reader.h"
#include "storage/chunk_writer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

namespace {

using kivo::analysis::BatchSums;
using kivo::analysis::StudyPartial;
using kivo::analysis::StudyRow;

constexpr std::int64_t kRows = 100'000;
constexpr int kYears = 60;
constexpr int kTargets = 3;

// A partial shaped like a large study: no per-row bands (those come only with at most 200 pairs),
// a year-by-year in-force series, and exact sums of 1000 trials per scenario and product code.
StudyPartial largePartial() {
    StudyPartial partial;
    partial.first = 0;
    partial.end = kRows;
    partial.rows.reserve(kRows);
    for (std::int64_t pair = 0; pair < kRows; ++pair) {
        StudyRow row;
        row.product = QStringLiteral("UL-%1").arg(pair % 4);
        row.policyId = QStringLiteral("POL%1").arg(pair % 25'000, 8, 10, QLatin1Char('0'));
        row.scenario = QStringLiteral("scenario-%1").arg(pair / 25'000);
        row.stresses = {QStringLiteral("mortality x1.2")};
        row.spCode = int(pair % 4);
        row.issueAge = int(20 + pair % 50);
        row.yearsInForce = int(pair % 10);
        row.faceAmount = 100'000.0 + double(pair);
        row.annualPremium = 1'200.0 + double(pair % 100);
        row.fundValue = 5'000.0 + double(pair % 1'000);
        row.trials = 1'000;
        row.netLevelPremiumAt8 = 900.0 + double(pair % 7);
        for (int y = 0; y < kYears; ++y)
            row.inForceFraction.push_back(std::exp(-0.03 * y));
        for (int t = 0; t < kTargets; ++t) {
            row.targetProbability.append(t == 2 ? std::numeric_limits<double>::quiet_NaN() : 0.8);
            row.solvedPremium.append(t == 0 ? std::optional<double>(1'300.25) : std::nullopt);
        }
        row.probabilityBenefitPaid = 0.4;
        row.earliestLapseYear = 12;
        row.peakLapseWindow = {12, 16};
        partial.rows.append(std::move(row));
    }
    for (std::int64_t scenario = 0; scenario < 4; ++scenario) {
        for (const int code : {-1, 0, 1, 2, 3}) {
            BatchSums::Block block{1'000, kYears, {}, {}};
            block.fund.assign(block.trials * block.years, 123'456'789);
            block.margin.assign(block.trials * block.years, -987'654);
            partial.sums.blocks[{scenario, code}] = std::move(block);
        }
    }
    return partial;
}

const StudyPartial& partial() {
    static const StudyPartial value = largePartial();
    return value;
}

void rowsPerSecond(benchmark::State& state) {
    state.counters["rows/s"] =
        benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteChunk(benchmark::State& state) {
    QTemporaryDir dir;
    const auto files = kivo::storage::chunkFilesFor(dir.path(), 0, kRows);
    partial(); // built once, outside the timing
    for (auto _ : state) {
        const kivo::Status status = kivo::storage::writeChunk(partial(), files);
        if (!status.ok())
            state.SkipWithError(status.error.toStdString().c_str());
    }
    rowsPerSecond(state);
}
BENCHMARK(BM_WriteChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadChunk(benchmark::State& state) {
    QTemporaryDir dir;
    const auto files = kivo::storage::chunkFilesFor(dir.path(), 0, kRows);
    if (const kivo::Status status = kivo::storage::writeChunk(partial(), files); !status.ok()) {
        state.SkipWithError(status.error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const auto read = kivo::storage::readChunk(files, 0, kRows);
        if (!read.ok())
            state.SkipWithError(read.error.toStdString().c_str());
        benchmark::DoNotOptimize(read.value);
    }
    rowsPerSecond(state);
}
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
