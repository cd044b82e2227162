#include "analysis/pair_evaluation.h"

#include "analysis/premium_solver.h"
#include "core/stable_hash.h"
#include "engine/mortality_transform.h"
#include "engine/solvency.h"
#include "engine/whole_life_price.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kivo::analysis {

namespace {

// Studies up to this many pairs keep percentile bands in every row.
constexpr std::int64_t kRowBandPairLimit = 200;
constexpr int kLapseWindowYears = 5;
constexpr double kPricingInterest = 0.08;

engine::MortalityCurve scaled(const engine::MortalityCurve& curve, double factor) {
    return engine::applyTransforms(curve, {engine::LevelMultiplier{factor}});
}

// The stream of a policy's comorbidity draws: the same under every scenario and on every machine.
std::uint32_t comorbidityStream(const StudyPoint& point) {
    const QString identity = point.product + QChar(0x1F) + point.modelPoint.polNumber;
    const std::uint64_t hash = stableHash64(identity);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

engine::MortalityCurve baseCurve(const StudyInputs& inputs, const ResolvedScenario& scenario,
                                 const ModelPoint& mp, int years) {
    static const MortalityTableData noTable;
    const auto found = inputs.mortality.constFind(scenario.baseTable);
    const MortalityTableData& table = found == inputs.mortality.constEnd() ? noTable : *found;
    auto curve = table.curve(mp.sex, mp.smokerStat, mp.ageAtEntry, inputs.projectionYears + years);
    // Inputs from resolveStudyInputs always have this curve; other inputs fail the pair.
    if (!curve.ok())
        throw std::runtime_error(curve.error.toStdString());
    return *std::move(curve);
}

// Fund and margin cells of one pair, added straight into the batch sums: survival-weighted fund
// and the margin per policy count, the margin carried forward past the pair's own horizon.
void addCells(const engine::SolvencyResult& result, const engine::MortalityCurve& charges,
              std::uint64_t trials, std::uint64_t years, double policyCount, BatchSums::Key key,
              BatchSums& sums) {
    const std::size_t horizon = result.adequacy.inForce.size();
    const std::size_t kept = std::min<std::size_t>(years, horizon);
    const std::vector<double> survival = charges.survivorship();
    BatchSums::PairAdder adder(sums, key, trials, years);
    std::vector<double> fund(kept);
    std::vector<double> margin(years, 0.0);
    for (std::size_t t = 0; t < trials; ++t) {
        const double* fundPath = result.fundPaths.data() + t * horizon;
        const double* marginPath = result.marginPaths.data() + t * horizon;
        for (std::size_t y = 0; y < kept; ++y) {
            fund[y] = (fundPath[y] * survival[y + 1]) * policyCount;
            margin[y] = policyCount * marginPath[y];
        }
        // The same value gives the same cell, so carrying the value carries the cell.
        std::fill(margin.begin() + static_cast<std::ptrdiff_t>(kept), margin.end(),
                  kept == 0 ? 0.0 : margin[kept - 1]);
        adder.addTrial(t, fund.data(), kept, margin.data());
    }
    adder.finish();
}

} // namespace

StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      BatchSums& sums, PairWorkspace& workspace) {
    const std::int64_t pointCount = inputs.points.size();
    const std::int64_t scenarioIndex = pair / pointCount;
    const StudyPoint& point = inputs.points[pair % pointCount];
    const ModelPoint& mp = point.modelPoint;
    const ResolvedScenario& scenario = inputs.scenarios[scenarioIndex];
    const engine::ScenarioSet& returns = scenario.returns;

    const int inForceYears = yearsInForce(mp);
    const std::size_t horizonYears = std::min<std::uint64_t>(returns.years, inputs.projectionYears);

    const engine::MortalityCurve base = baseCurve(inputs, scenario, mp, inForceYears);
    const engine::MortalityCurve fromValuation = base.advanced(inForceYears);
    const engine::MortalityCurve stressed =
        engine::applyTransforms(fromValuation, scenario.transforms);
    const bool stressExperienceOnly = scenario.appliesTo == QLatin1String("experience");
    const bool stressChargesOnly = scenario.appliesTo == QLatin1String("charges");
    const engine::MortalityCurve& chargesBase = stressExperienceOnly ? fromValuation : stressed;
    const engine::MortalityCurve& experienceBase = stressChargesOnly ? fromValuation : stressed;
    const engine::MortalityCurve charges =
        scaled(chargesBase, 1.0 + point.pricingDeviation).truncated(horizonYears);
    const engine::MortalityCurve experience =
        scaled(experienceBase, point.mortalityMultiplier).truncated(horizonYears);

    StudyRow row;
    row.product = point.product;
    row.policyId = mp.polNumber;
    row.scenario = scenario.name;
    row.stresses = scenario.stresses;
    row.spCode = mp.spCode;
    row.issueAge = mp.ageAtEntry;
    row.yearsInForce = inForceYears;
    row.faceAmount = mp.sumAssured;
    row.annualPremium = mp.annualPrem;
    row.fundValue = mp.fundValue;
    row.policyCount = mp.initPols;
    row.experienceMultiplier = point.mortalityMultiplier;
    row.pricingDeviation = point.pricingDeviation;
    row.trials = static_cast<int>(returns.trials);

    // Priced from issue over the whole curve, not cut to the projection.
    const engine::MortalityCurve pricingBase =
        stressExperienceOnly ? base : engine::applyTransforms(base, scenario.transforms);
    row.netLevelPremiumAt8 =
        engine::priceWholeLife(scaled(pricingBase, 1.0 + point.pricingDeviation), kPricingInterest,
                               mp.sumAssured)
            .netLevelPremium;

    const engine::PolicyTerms terms{mp.sumAssured, mp.annualPrem, mp.fundValue};
    const engine::ComorbidityUncertainty comorbidity{
        inputs.comorbidityLogSd, static_cast<std::uint64_t>(inputs.comorbiditySeed),
        comorbidityStream(point)};
    engine::SolvencyResult& result = workspace.solvency;
    engine::simulateSolvency(charges, experience, returns, terms, comorbidity, true,
                             pairCount <= kRowBandPairLimit, result, workspace.bands);
    const engine::AdequacyResult& adequacy = result.adequacy;

    row.inForceFraction.reserve(adequacy.inForce.size());
    for (const int inForce : adequacy.inForce)
        row.inForceFraction.push_back(static_cast<double>(inForce) /
                                      static_cast<double>(returns.trials));
    row.probabilityBenefitPaid = result.probabilityBenefitPaid;
    row.earliestLapseYear = adequacy.firstLapseYear;
    row.peakLapseWindow = adequacy.peakLapseWindow(kLapseWindowYears);
    row.fundBand = std::move(result.fundBand);
    row.marginBand = std::move(result.marginBand);

    const int horizon = static_cast<int>(adequacy.inForce.size());
    for (const StudyTarget& target : inputs.targets) {
        const int projectionYear = targetProjectionYear(target, mp);
        if (projectionYear < 1 || projectionYear > horizon) {
            row.targetProbability.append(std::numeric_limits<double>::quiet_NaN());
            row.solvedPremium.append(std::nullopt);
            continue;
        }
        row.targetProbability.append(adequacy.probabilityInForce(projectionYear));
        row.solvedPremium.append(inputs.solvePremiums
                                     ? solvePremium(charges, returns, terms, projectionYear,
                                                    inputs.confidence, inputs.maxPremium, &result)
                                     : std::nullopt);
    }

    addCells(result, charges, returns.trials, horizonYears, mp.initPols, pairKey(inputs, pair),
             sums);
    return row;
}

BatchSums::Key pairKey(const StudyInputs& inputs, std::int64_t pair) {
    const std::int64_t pointCount = inputs.points.size();
    return {pair / pointCount, inputs.points[pair % pointCount].modelPoint.spCode};
}

} // namespace kivo::analysis
