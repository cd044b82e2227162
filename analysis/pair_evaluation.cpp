#include "analysis/pair_evaluation.h"

#include "analysis/premium_solver.h"
#include "core/stable_hash.h"
#include "engine/in_force_search.h"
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

} // namespace

StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      PairWorkspace& workspace, PairCells* cells) {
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
    workspace.key = {scenarioIndex, mp.spCode};
    workspace.trials = returns.trials;
    workspace.years = horizonYears;
    workspace.policyCount = mp.initPols;
    workspace.survival = charges.survivorship();
    engine::PathBlockSink sink;
    if (cells != nullptr) {
        cells->begin(workspace);
        sink = [cells, &workspace](const engine::PathBlock& block) {
            cells->add(workspace, block);
        };
    }
    // Paths are kept only for the row's bands: the cells take them block by block, and the
    // premium search learns from the lapse years.
    const bool bands = pairCount <= kRowBandPairLimit;
    engine::SolvencyResult& result = workspace.solvency;
    engine::simulateSolvency(charges, experience, returns, terms, comorbidity, bands, bands, result,
                             workspace.bands, sink);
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

    if (inputs.solvePremiums && workspace.monotoneScenario != scenarioIndex) {
        workspace.monotoneYears = engine::monotoneYears(returns);
        workspace.monotoneScenario = scenarioIndex;
    }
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
                                     ? solvePremium(charges, returns, workspace.monotoneYears,
                                                    terms, projectionYear, inputs.confidence,
                                                    inputs.maxPremium, &result)
                                     : std::nullopt);
    }

    if (cells != nullptr)
        cells->finish();
    return row;
}

void addBlockCells(PairWorkspace& workspace, const engine::PathBlock& block, std::size_t first,
                   std::size_t end, BatchSums::PairAdder& adder) {
    const std::size_t years = workspace.years;
    const std::size_t kept = std::min(years, block.years);
    const std::size_t lanes = block.lanes;
    const double policyCount = workspace.policyCount;
    const double* survival = workspace.survival.data();
    std::vector<double>& fund = workspace.fund;
    std::vector<double>& margin = workspace.margin;
    fund.resize(kept);
    margin.resize(years);
    for (std::size_t lane = first; lane < end; ++lane) {
        for (std::size_t y = 0; y < kept; ++y) {
            fund[y] = (block.fund[y * lanes + lane] * survival[y + 1]) * policyCount;
            margin[y] = policyCount * block.margin[y * lanes + lane];
        }
        // The same value gives the same cell, so carrying the value carries the cell.
        std::fill(margin.begin() + static_cast<std::ptrdiff_t>(kept), margin.end(),
                  kept == 0 ? 0.0 : margin[kept - 1]);
        adder.addTrial(block.first + lane, fund.data(), kept, margin.data());
    }
}

} // namespace kivo::analysis
