/*
 * Turns one pair, a scenario crossed with a policy, into a finished study row. The steps run in a
 * fixed order: curves and known fields are set up, the workspace is filled, the sink is made, the
 * trials are simulated, and the results and targets are read. The sink has to come after the
 * workspace is filled, because beginning the cells reads the key, shape and survival from it. The
 * workspace travels through the calls so that buffers and one scenario's monotone years carry over
 * to the next pair. Blocks of paths become cell values in addBlockCells.
 */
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

constexpr int kLapseWindowYears = 5;
// The row field netLevelPremiumAt8 carries this 8% in its name, so the two have to change
// together.
constexpr double kPricingInterest = 0.08;

engine::MortalityCurve scaled(const engine::MortalityCurve& curve, double factor) {
    return engine::applyTransforms(curve, {engine::LevelMultiplier{factor}});
}

// The stream of a policy's comorbidity draws: the same under every scenario and on every machine.
std::uint32_t comorbidityStream(const StudyPoint& point) {
    // The 0x1F separator keeps product "A1" with policy "2" apart from product "A" with policy
    // "12"; joined directly, both would read "A12" and share one stream of draws.
    const QString identity = point.product + QChar(0x1F) + point.modelPoint.polNumber;
    const std::uint64_t hash = stableHash64(identity);
    // Folds the upper half onto the lower, so that all 64 bits of the hash affect the 32-bit
    // stream number.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// The unstressed curve from the age at entry, long enough for the years already in force and the
// projection together. With 10 years in force and a projection of 30 it asks for 40, so that 30
// are left once setUpPair has advanced it by 10.
engine::MortalityCurve baseCurve(const StudyInputs& inputs, const ResolvedScenario& scenario,
                                 const ModelPoint& mp, int years) {
    // An unknown base table is replaced by this empty one, so the end iterator is not dereferenced
    // and the error of curve() is handled in one place.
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

PairSetup setUpPair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount) {
    const std::int64_t pointCount = inputs.points.size();
    // Pairs are numbered scenario by scenario: with 3 points, pair 7 is scenario 2 (7 / 3) and
    // point 1 (7 % 3). The study needs at least one point, since the count is the divisor.
    // Neighbouring pairs mostly share a scenario, which is what makes the cache in monotoneYearsOf
    // pay off.
    const std::int64_t scenarioIndex = pair / pointCount;
    const StudyPoint& point = inputs.points[pair % pointCount];
    const ModelPoint& mp = point.modelPoint;
    const ResolvedScenario& scenario = inputs.scenarios[scenarioIndex];
    const engine::ScenarioSet& returns = scenario.returns;

    const int inForceYears = yearsInForce(mp);
    // A return set shorter than the projection shortens the pair: 20 years of returns under a
    // projection of 30 give a horizon of 20.
    const std::size_t horizonYears = std::min<std::uint64_t>(returns.years, inputs.projectionYears);

    const engine::MortalityCurve base = baseCurve(inputs, scenario, mp, inForceYears);
    const engine::MortalityCurve fromValuation = base.advanced(inForceYears);
    // The transforms here see the curve that starts at the valuation, whereas pricingBase below
    // applies the same ones to the curve from issue.
    const engine::MortalityCurve stressed =
        engine::applyTransforms(fromValuation, scenario.transforms);
    // With "both", neither flag is set and the charges and experience curves share the stressed
    // base.
    const bool stressExperienceOnly = scenario.appliesTo == QLatin1String("experience");
    const bool stressChargesOnly = scenario.appliesTo == QLatin1String("charges");
    const engine::MortalityCurve& chargesBase = stressExperienceOnly ? fromValuation : stressed;
    const engine::MortalityCurve& experienceBase = stressChargesOnly ? fromValuation : stressed;

    // The initializers follow the field order of PairSetup, so a field added there needs its place
    // here. The pricing deviation is added to 1, so 0.1 charges 110% of the base rates, while the
    // experience multiplier is used as it stands.
    PairSetup setup{scenarioIndex,
                    &point,
                    &scenario,
                    scaled(chargesBase, 1.0 + point.pricingDeviation).truncated(horizonYears),
                    scaled(experienceBase, point.mortalityMultiplier).truncated(horizonYears),
                    {mp.sumAssured, mp.annualPrem, mp.fundValue},
                    {inputs.comorbidityLogSd, static_cast<std::uint64_t>(inputs.comorbiditySeed),
                     comorbidityStream(point)},
                    horizonYears,
                    // Paths are kept only for the row's bands: the cells take them block by
                    // block, and the premium search learns from the lapse years.
                    pairCount <= kRowBandPairLimit,
                    {}};

    StudyRow& row = setup.row;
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
    // Carries the same 1 + pricingDeviation factor as the charges curve, and follows the charges
    // in its stress too: a scenario that applies to experience only is priced on the unstressed
    // curve.
    row.netLevelPremiumAt8 =
        engine::priceWholeLife(scaled(pricingBase, 1.0 + point.pricingDeviation), kPricingInterest,
                               mp.sumAssured)
            .netLevelPremium;
    return setup;
}

void preparePairCells(const PairSetup& setup, PairWorkspace& workspace) {
    workspace.key = {setup.scenarioIndex, setup.point->modelPoint.spCode};
    workspace.trials = setup.scenario->returns.trials;
    workspace.years = setup.horizonYears;
    workspace.policyCount = setup.point->modelPoint.initPols;
    // addBlockCells reads entry y + 1 for year y, so this has to hold one entry more than the
    // years it keeps.
    workspace.survival = setup.charges.survivorship();
}

engine::PathBlockSink pairCellsSink(PairWorkspace& workspace, PairCells* cells) {
    if (cells == nullptr)
        return {};
    cells->begin(workspace);
    // The sink holds a bare pointer and a reference, so both `cells` and the workspace must
    // outlive it.
    return [cells, &workspace](const engine::PathBlock& block) { cells->add(workspace, block); };
}

// Only the bands are moved out of `result`. The adequacy figures and lapse years stay, because
// evaluateTarget reads them afterwards.
void takeSolvency(engine::SolvencyResult& result, StudyRow& row) {
    const engine::AdequacyResult& adequacy = result.adequacy;
    row.inForceFraction.clear();
    row.inForceFraction.reserve(adequacy.inForce.size());
    // 900 trials of 1000 in force become 0.9; the casts keep the division from truncating to 0.
    for (const int inForce : adequacy.inForce)
        row.inForceFraction.push_back(static_cast<double>(inForce) /
                                      static_cast<double>(adequacy.trials));
    row.probabilityBenefitPaid = result.probabilityBenefitPaid;
    row.earliestLapseYear = adequacy.firstLapseYear;
    row.peakLapseWindow = adequacy.peakLapseWindow(kLapseWindowYears);
    row.fundBand = std::move(result.fundBand);
    row.marginBand = std::move(result.marginBand);
}

// Recomputes only when the scenario changes, and the starting index of -1 matches no scenario. The
// span views the workspace's own vector, so it holds until a pair of another scenario replaces the
// contents.
std::span<const std::uint32_t> monotoneYearsOf(const PairSetup& setup, PairWorkspace& workspace) {
    if (workspace.monotoneScenario != setup.scenarioIndex) {
        workspace.monotoneYears = engine::monotoneYears(setup.scenario->returns);
        // Set after the years are stored, so that an exception in computing them cannot leave this
        // index paired with another scenario's years.
        workspace.monotoneScenario = setup.scenarioIndex;
    }
    return workspace.monotoneYears;
}

TargetResult evaluateTarget(const StudyInputs& inputs, const PairSetup& setup,
                            const engine::SolvencyResult& result, qsizetype target,
                            PairWorkspace& workspace) {
    const engine::AdequacyResult& adequacy = result.adequacy;
    const int horizon = static_cast<int>(adequacy.inForce.size());
    const int projectionYear =
        targetProjectionYear(inputs.targets[target], setup.point->modelPoint);
    // Projection years count from 1, so in a run of 30 years both 0 and 31 are outside. NaN keeps
    // "no answer" apart from a probability of zero.
    if (projectionYear < 1 || projectionYear > horizon)
        return {std::numeric_limits<double>::quiet_NaN(), std::nullopt};
    if (!inputs.solvePremiums)
        return {adequacy.probabilityInForce(projectionYear), std::nullopt};
    // The finished run can seed the search because it used the same charges, returns and terms.
    return {adequacy.probabilityInForce(projectionYear),
            solvePremium(setup.charges, setup.scenario->returns,
                         monotoneYearsOf(setup, workspace), setup.terms, projectionYear,
                         inputs.confidence, inputs.maxPremium, &result)};
}

StudyRow evaluatePair(const StudyInputs& inputs, std::int64_t pair, std::int64_t pairCount,
                      PairWorkspace& workspace, PairCells* cells) {
    PairSetup setup = setUpPair(inputs, pair, pairCount);
    preparePairCells(setup, workspace);
    const engine::PathBlockSink sink = pairCellsSink(workspace, cells);
    engine::SolvencyResult& result = workspace.solvency;
    engine::simulateSolvency(setup.charges, setup.experience, setup.scenario->returns,
                             setup.terms, setup.comorbidity, setup.bands, setup.bands, result,
                             workspace.bands, sink);
    StudyRow& row = setup.row;
    takeSolvency(result, row);
    // Each target appends one entry to both lists, even when it has no answer, so position i in
    // the row belongs to inputs.targets[i].
    for (qsizetype target = 0; target < inputs.targets.size(); ++target) {
        const TargetResult found = evaluateTarget(inputs, setup, result, target, workspace);
        row.targetProbability.append(found.probability);
        row.solvedPremium.append(found.premium);
    }
    // An exception earlier in the evaluation skips this call, so the cells of an incomplete pair
    // are not reported as finished.
    if (cells != nullptr)
        cells->finish();
    // `row` is a reference into `setup`, so without the move the return would copy it.
    return std::move(row);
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
    // The buffers belong to the workspace, so once they have grown to the longest pair a resize
    // allocates nothing. The margin spans all of the pair's years because it is carried forward
    // past the kept ones.
    fund.resize(kept);
    margin.resize(years);
    for (std::size_t lane = first; lane < end; ++lane) {
        for (std::size_t y = 0; y < kept; ++y) {
            // A block stores all lanes of one year side by side: with 8 lanes, year 2 of lane 3 is
            // at 2 * 8 + 3 = 19. Regrouping the product can change its last bits, and with them
            // the cell.
            fund[y] = (block.fund[y * lanes + lane] * survival[y + 1]) * policyCount;
            margin[y] = policyCount * block.margin[y * lanes + lane];
        }
        // The same value gives the same cell, so carrying the value carries the cell.
        std::fill(margin.begin() + static_cast<std::ptrdiff_t>(kept), margin.end(),
                  kept == 0 ? 0.0 : margin[kept - 1]);
        // The trial number counts across blocks: lane 3 of a block whose first trial is 128 is
        // trial 131. The fund ends after `kept` years, while the margin covers all `years`.
        adder.addTrial(block.first + lane, fund.data(), kept, margin.data());
    }
}

} // namespace kivo::analysis
