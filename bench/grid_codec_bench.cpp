// Encodes the partial result of 10,000 pairs at 1,000 trials to CBOR bytes, as a worker sends
// it, and decodes those bytes back, as the studio receives them; reports CBOR bytes per second.
#include "bench/support/large_partial.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/partial_codec.h"

#include <benchmark/benchmark.h>

#include <QCborValue>

namespace {

using kivo::analysis::StudyInputs;
using kivo::analysis::StudyPartial;

constexpr int kScenarios = 2;
constexpr int kPoints = 5'000; // 10,000 pairs
constexpr int kCodes = 4;
constexpr int kTrials = 1'000;
constexpr int kYears = 40;
constexpr int kTargets = 3;

// The shape of a study the partial belongs to; only what the decoder checks is filled in.
StudyInputs study() {
    StudyInputs inputs;
    inputs.projectionYears = kYears;
    for (int p = 0; p < kPoints; ++p) {
        kivo::analysis::StudyPoint point;
        point.modelPoint.spCode = p % kCodes;
        inputs.points.append(point);
    }
    for (int s = 0; s < kScenarios; ++s) {
        kivo::analysis::ResolvedScenario scenario;
        scenario.returns = kivo::engine::ScenarioSet(kTrials, kYears);
        inputs.scenarios.append(scenario);
    }
    for (int t = 0; t < kTargets; ++t)
        inputs.targets.append({QStringLiteral("Year %1").arg(10 * (t + 1)), 0, 10 * (t + 1)});
    return inputs;
}

StudyPartial largePartial() {
    return kivo::bench::largePartial({.scenarios = kScenarios,
                                      .pointsPerScenario = kPoints,
                                      .codes = kCodes,
                                      .years = kYears,
                                      .trials = kTrials,
                                      .targets = kTargets});
}

void BM_EncodePartial(benchmark::State& state) {
    const StudyPartial partial = largePartial();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = kivo::grid::encodeCbor(kivo::grid::partialToCbor(partial));
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodePartial)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodePartial(benchmark::State& state) {
    const StudyInputs inputs = study();
    const QByteArray encoded = kivo::grid::encodeCbor(kivo::grid::partialToCbor(largePartial()));
    for (auto _ : state) {
        const auto decoded =
            kivo::grid::partialFromCbor(QCborValue::fromCbor(encoded).toMap(), inputs);
        if (!decoded.ok())
            state.SkipWithError(decoded.error.toStdString().c_str());
        benchmark::DoNotOptimize(decoded.value);
    }
    state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_DecodePartial)->Unit(benchmark::kMillisecond);

// The decoder's own share: the map already parsed, as the studio's frame reader hands it over.
void BM_DecodeParsedMap(benchmark::State& state) {
    const StudyInputs inputs = study();
    const QByteArray encoded = kivo::grid::encodeCbor(kivo::grid::partialToCbor(largePartial()));
    const QCborMap map = QCborValue::fromCbor(encoded).toMap();
    for (auto _ : state) {
        const auto decoded = kivo::grid::partialFromCbor(map, inputs);
        if (!decoded.ok())
            state.SkipWithError(decoded.error.toStdString().c_str());
        benchmark::DoNotOptimize(decoded.value);
    }
    state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_DecodeParsedMap)->Unit(benchmark::kMillisecond);

} // namespace
