// Encodes the partial result of 10,000 pairs at 1,000 trials to the CBOR bytes of its "result"
// frame, as a worker sends it, and decodes those bytes back, as the studio receives them; reports
// CBOR bytes per second (goal: at least 500 MB/s each way).
#include "bench/support/large_partial.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/partial_stream.h"
#include "grid/wire/result_frame.h"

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

// The worker's side: the partial written straight into the frame of its "result".
void BM_EncodePartial(benchmark::State& state) {
    const StudyPartial partial = largePartial();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray frame =
            kivo::grid::resultFrame(1, false, kivo::grid::encodePartial(partial));
        bytes = frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodePartial)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The studio's side: the frame's payload read straight into the partial.
void BM_DecodePartial(benchmark::State& state) {
    const StudyInputs inputs = study();
    const QByteArray frame =
        kivo::grid::resultFrame(1, false, kivo::grid::encodePartial(largePartial()));
    const QByteArrayView payload = QByteArrayView(frame).sliced(4);
    for (auto _ : state) {
        auto received = kivo::grid::receiveMessage(payload, inputs);
        if (!received.ok() || !received->partial || !received->partial->ok())
            state.SkipWithError("the result was refused");
        benchmark::DoNotOptimize(received.value);
    }
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_DecodePartial)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The general reader, which takes results laid out otherwise than this build writes them: a
// CBOR value tree, then the partial read from it.
void BM_DecodePartialGenerally(benchmark::State& state) {
    const StudyInputs inputs = study();
    const QByteArray encoded = kivo::grid::encodePartial(largePartial());
    for (auto _ : state) {
        const auto decoded =
            kivo::grid::partialFromCbor(QCborValue::fromCbor(encoded).toMap(), inputs);
        if (!decoded.ok())
            state.SkipWithError(decoded.error.toStdString().c_str());
        benchmark::DoNotOptimize(decoded.value);
    }
    state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_DecodePartialGenerally)->Unit(benchmark::kMillisecond);

} // namespace
