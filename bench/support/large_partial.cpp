/*
 * Builds a study partial of a chosen size without running a study: a row for each pair, then
 * blocks of sums by scenario and code. Values are constants or follow from the indices, so equal
 * shapes give equal partials.
 */
#include "bench/support/large_partial.h"

#include <cmath>
#include <limits>

namespace kivo::bench {

using analysis::BatchSums;
using analysis::StudyPartial;
using analysis::StudyRow;

StudyPartial largePartial(const LargeShape& shape) {
    StudyPartial partial;
    partial.first = 0;
    // The product is taken in 64 bits.
    partial.end = std::int64_t{shape.scenarios} * shape.pointsPerScenario;
    partial.rows.reserve(partial.end);
    for (std::int64_t pair = 0; pair < partial.end; ++pair) {
        StudyRow row;
        row.product = QStringLiteral("UL-%1").arg(pair % shape.codes);
        // Pairs run scenario by scenario: with 100 points per scenario, pair 250 is point 50 of
        // scenario 2.
        row.policyId =
            QStringLiteral("POL%1").arg(pair % shape.pointsPerScenario, 8, 10, QLatin1Char('0'));
        row.scenario = QStringLiteral("scenario-%1").arg(pair / shape.pointsPerScenario);
        row.stresses = {QStringLiteral("mortality x1.2")};
        row.spCode = int(pair % shape.codes);
        row.issueAge = int(20 + pair % 50);
        row.yearsInForce = int(pair % 10);
        row.faceAmount = 100'000.0 + double(pair);
        row.annualPremium = 1'200.0 + double(pair % 100);
        row.fundValue = 5'000.0 + double(pair % 1'000);
        row.trials = shape.trials;
        row.netLevelPremiumAt8 = 900.0 + double(pair % 7);
        for (int y = 0; y < shape.years; ++y)
            row.inForceFraction.push_back(std::exp(-0.03 * y));
        for (int t = 0; t < shape.targets; ++t) {
            // Target 2 gets a NaN probability and only target 0 a solved premium, so three or more
            // targets cover both kinds of absent value.
            row.targetProbability.append(t == 2 ? std::numeric_limits<double>::quiet_NaN() : 0.8);
            row.solvedPremium.append(t == 0 ? std::optional<double>(1'300.25) : std::nullopt);
        }
        row.probabilityBenefitPaid = 0.4;
        row.earliestLapseYear = 12;
        row.peakLapseWindow = {12, 16};
        partial.rows.append(std::move(row));
    }
    for (std::int64_t scenario = 0; scenario < shape.scenarios; ++scenario) {
        // Starting at kTotalCode gives that key a block too.
        for (int code = BatchSums::kTotalCode; code < shape.codes; ++code) {
            BatchSums::Block block{std::uint64_t(shape.trials), std::uint64_t(shape.years), {}, {}};
            // Both lists hold one value per trial and year: 1,000 trials over 40 years make 40,000
            // entries each.
            block.fund.assign(block.trials * block.years, 123'456'789);
            block.margin.assign(block.trials * block.years, -987'654);
            partial.sums.blocks[{scenario, code}] = std::move(block);
        }
    }
    return partial;
}

} // namespace kivo::bench
