// Encodes the partial result of 10,000 pairs at 1,000 trials to CBOR bytes, as a worker sends
// it, and decodes those bytes back, as the studio receives them; reports CBOR bytes per second.
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/partial_codec.h"

#include <benchmark/benchmark.h>

#include <QCborValue>

#include <cmath>
#include <limits>

namespace {

using kivo::analysis::BatchSums;
using kivo::analysis::StudyInputs;
using kivo::analysis::StudyPartial;
using kivo::analysis::StudyRow;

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

// A partial shaped like a large study: no per-row bands (those come only with at most 200
// pairs), a year-by-year in-force series, and exact sums per scenario and product code.
StudyPartial largePartial() {
    StudyPartial partial;
    partial.end = kScenarios * kPoints;
    partial.rows.reserve(partial.end);
    for (std::int64_t pair = 0; pair < partial.end; ++pair) {
        StudyRow row;
        row.product = QStringLiteral("UL-%1").arg(pair % kCodes);
        row.policyId = QStringLiteral("POL%1").arg(pair % kPoints, 8, 10, QLatin1Char('0'));
        row.scenario = QStringLiteral("scenario-%1").arg(pair / kPoints);
        row.stresses = {QStringLiteral("mortality x1.2")};
        row.spCode = int(pair % kCodes);
        row.issueAge = int(20 + pair % 50);
        row.yearsInForce = int(pair % 10);
        row.faceAmount = 100'000.0 + double(pair);
        row.annualPremium = 1'200.0 + double(pair % 100);
        row.fundValue = 5'000.0 + double(pair % 1'000);
        row.trials = kTrials;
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
    for (std::int64_t scenario = 0; scenario < kScenarios; ++scenario) {
        for (int code = -1; code < kCodes; ++code) {
            BatchSums::Block block{kTrials, kYears, {}, {}};
            block.fund.assign(block.trials * block.years, 123'456'789);
            block.margin.assign(block.trials * block.years, -987'654);
            partial.sums.blocks[{scenario, code}] = std::move(block);
        }
    }
    return partial;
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
