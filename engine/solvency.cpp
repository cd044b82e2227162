#include "engine/solvency.h"

#include "engine/account_recursion.h"
#include "engine/consistent_math.h"
#include "engine/huge_pages.h"
#include "engine/lane_blocks.h"
#include "engine/normal_quantile.h"
#include "engine/philox.h"
#include "engine/trial_loop_clones.h"
#include "engine/trial_projection.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace kivo::engine {

namespace {

// Counter word 2 of the comorbidity draws ("COMO"), keeping them apart from every other stream.
constexpr std::uint32_t kComorbidityWord = 0x434F4D4Fu;
constexpr double kSmallestUniform = 1e-12;
constexpr double kLargestUniform = 0.999999999999;
// Trials projected side by side, and in a short last block.
constexpr std::size_t kLanes = 32;
constexpr std::size_t kFewLanes = 8;

// The experience mortality factors of trials [first, end) into factors[first, end): lognormal
// with median 1, exp(logSd x z) for the standard normal deviate z of the trial's own draw; 1
// without uncertainty.
void fillComorbidityFactors(const ComorbidityUncertainty& comorbidity, std::size_t first,
                            std::size_t end, std::vector<double>& factors) {
    if (!(comorbidity.logSd > 0.0)) {
        std::fill(factors.begin() + static_cast<std::ptrdiff_t>(first),
                  factors.begin() + static_cast<std::ptrdiff_t>(end), 1.0);
        return;
    }
    const Philox4x32::Key key = Philox4x32::keyFromSeed(comorbidity.seed);
    for (std::size_t t = first; t < end; ++t) {
        const Philox4x32::Block block = Philox4x32::generate(
            {static_cast<std::uint32_t>(t), comorbidity.stream, kComorbidityWord, 0u}, key);
        const double u = std::clamp(Philox4x32::uniform(block), kSmallestUniform, kLargestUniform);
        factors[t] = comorbidity.logSd * normalQuantile(u);
    }
    consistent::expInPlace(std::span<double>(factors).subspan(first, end - first));
}

struct PathInputs {
    const double* charges;    // the charges curve's rates, at least `horizon` of them
    const double* experience; // the experience curve's rates, at least `horizon` of them
    std::size_t horizon;
    PolicyTerms terms;
};

// The account, fund and margin paths of `Lanes` trials side by side. Returns are read and paths
// written year-major (index year * Lanes + lane). A lane keeps computing after its lapse, but
// from then on its fund is 0 and its margin frozen, exactly as when the trial stops there.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void pathsOfLanes(const PathInputs& in, const double* returns,
                                                const double* factors, double* fund, double* margin,
                                                int* lapseYears) {
    double factor[Lanes];
    double account[Lanes];
    double survival[Lanes];
    double cumulative[Lanes];
    double inForceFund[Lanes];
    std::int64_t lapse[Lanes];
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        factor[lane] = factors[lane];
        account[lane] = in.terms.initialAccountValue;
        survival[lane] = 1.0;
        cumulative[lane] = 0.0;
        inForceFund[lane] = 0.0;
        lapse[lane] = 0;
    }
    std::size_t j = 0;
    for (; j < in.horizon; ++j) {
        const double charge = in.charges[j];
        const double expected = in.experience[j];
        // Kept as loops (not unrolled into scalars) so the vectoriser sees whole lanes.
#pragma GCC unroll 1
        for (std::size_t lane = 0; lane < Lanes; ++lane)
            account[lane] = accountStep(account[lane], in.terms, returns[j * Lanes + lane], charge);
#pragma GCC unroll 1
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            // Selects on values rather than std::min and std::max (which pick by reference),
            // with the same results, so the loop needs no branches.
            const double scaled = factor[lane] * expected;
            const double qx = 1.0 < scaled ? 1.0 : scaled;
            const bool wasInForce = lapse[lane] == 0;
            const bool inForce = wasInForce & !accountLapsed(account[lane]);
            lapse[lane] = (wasInForce & !inForce) ? static_cast<std::int64_t>(j) + 1 : lapse[lane];
            const double shortfall = in.terms.faceAmount - account[lane];
            const double atRisk = shortfall < 0.0 ? 0.0 : shortfall;
            const double next = std::fma(survival[lane] * (charge - qx), atRisk, cumulative[lane]);
            cumulative[lane] = inForce ? next : cumulative[lane];
            inForceFund[lane] = inForce ? account[lane] : 0.0;
            survival[lane] = survival[lane] * (1.0 - qx);
        }
        std::int64_t alive = 0;
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            fund[j * Lanes + lane] = inForceFund[lane];
            margin[j * Lanes + lane] = cumulative[lane];
            alive |= lapse[lane] == 0 ? 1 : 0;
        }
        if (alive == 0)
            break;
    }
    // Every lane has lapsed: the rest of the paths are zero funds and frozen margins.
    for (++j; j < in.horizon; ++j) {
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            fund[j * Lanes + lane] = 0.0;
            margin[j * Lanes + lane] = cumulative[lane];
        }
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane)
        lapseYears[lane] = static_cast<int>(lapse[lane]);
}

// Copies the first `count` lanes of `Lanes` year-major path rows into the row-major matrix from
// trial `first` on.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void storeRows(const double* block, std::size_t count,
                                             std::size_t horizon, std::size_t first,
                                             std::vector<double>& paths) {
    for (std::size_t lane = 0; lane < count; ++lane) {
        double* row = paths.data() + (first + lane) * horizon;
        for (std::size_t j = 0; j < horizon; ++j)
            row[j] = block[j * Lanes + lane];
    }
}

// Fills the lapse years of every trial and, when `fundPaths` and `marginPaths` are sized, the
// paths; hands each block of paths to `sink` when there is one.
KIVO_TRIAL_LOOP_CLONES
void projectPaths(const PathInputs& in, const ScenarioSet& scenarios, std::size_t firstTrial,
                  std::size_t endTrial, const std::vector<double>& factors,
                  std::vector<int>& lapseYears, std::vector<double>& fundPaths,
                  std::vector<double>& marginPaths, const PathBlockSink& sink) {
    const std::size_t horizon = in.horizon;
    const bool keep = !fundPaths.empty();
    std::vector<double> returns(horizon * kLanes);
    std::vector<double> fund(horizon * kLanes);
    std::vector<double> margin(horizon * kLanes);
    const auto rowOf = [&scenarios](std::size_t t) {
        return scenarios.returns.data() + t * scenarios.years;
    };
    forEachLaneBlock<kLanes, kFewLanes>(
        endTrial - firstTrial,
        [&]<std::size_t Lanes>(std::size_t offset, std::size_t count) __attribute__((always_inline)) {
            const std::size_t first = firstTrial + offset;
            const double* laneReturns = rowOf(first);
            if constexpr (Lanes > 1) {
                gatherYearMajor<Lanes>(
                    count, horizon, [&](std::size_t lane) { return rowOf(first + lane); },
                    returns.data());
                laneReturns = returns.data();
            }
            double laneFactors[Lanes];
            for (std::size_t lane = 0; lane < Lanes; ++lane)
                laneFactors[lane] = factors[first + std::min(lane, count - 1)];
            int lapse[Lanes];
            pathsOfLanes<Lanes>(in, laneReturns, laneFactors, fund.data(), margin.data(), lapse);
            std::copy(lapse, lapse + count, lapseYears.data() + first);
            if (sink)
                sink(PathBlock{first, count, Lanes, horizon, fund.data(), margin.data()});
            if (keep) {
                storeRows<Lanes>(fund.data(), count, horizon, first, fundPaths);
                storeRows<Lanes>(margin.data(), count, horizon, first, marginPaths);
            }
        });
}

// The experience death probability summed over trials in order and, within a trial, over the
// years it stays in force: one running sum, as the results depend on its order.
KIVO_TRIAL_LOOP_CLONES
double sumBenefitPaid(const PathInputs& in, const std::vector<double>& factors,
                      const std::vector<int>& lapseYears) {
    double sum = 0.0;
    for (std::size_t t = 0; t < factors.size(); ++t) {
        const std::size_t inForceYears =
            lapseYears[t] > 0 ? static_cast<std::size_t>(lapseYears[t] - 1) : in.horizon;
        double survival = 1.0;
        for (std::size_t j = 0; j < inForceYears; ++j) {
            const double qx = std::min(factors[t] * in.experience[j], 1.0);
            sum = std::fma(survival, qx, sum);
            survival = survival * (1.0 - qx);
        }
    }
    return sum;
}

} // namespace

SolvencyResult simulateSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                                const ScenarioSet& scenarios, const PolicyTerms& terms,
                                const ComorbidityUncertainty& comorbidity, bool keepPaths,
                                bool computeBands) {
    SolvencyResult result;
    BandSelection bands;
    simulateSolvency(charges, experience, scenarios, terms, comorbidity, keepPaths, computeBands,
                     result, bands);
    return result;
}

void simulateSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                      const ScenarioSet& scenarios, const PolicyTerms& terms,
                      const ComorbidityUncertainty& comorbidity, bool keepPaths, bool computeBands,
                      SolvencyResult& result, BandSelection& bands, const PathBlockSink& sink) {
    SolvencySlices slices(charges, experience, scenarios, terms, comorbidity, keepPaths,
                          computeBands, result);
    slices.project(0, scenarios.trials, sink);
    slices.complete(bands);
}

SolvencySlices::SolvencySlices(const MortalityCurve& charges, const MortalityCurve& experience,
                               const ScenarioSet& scenarios, const PolicyTerms& terms,
                               const ComorbidityUncertainty& comorbidity, bool keepPaths,
                               bool computeBands, SolvencyResult& result)
    : charges_(charges), experience_(experience), scenarios_(scenarios), terms_(terms),
      comorbidity_(comorbidity), keepPaths_(keepPaths), computeBands_(computeBands),
      result_(result) {
    if (!std::isfinite(comorbidity.logSd) || comorbidity.logSd < 0.0)
        throw std::invalid_argument(
            "comorbidity uncertainty must be a non-negative finite standard deviation");
    checkPolicyTerms(terms);

    horizon_ = projectionHorizon(charges, scenarios.years);
    const std::size_t trials = scenarios.trials;
    if (trials > 0 && experience.q().size() < horizon_)
        throw std::out_of_range("experience mortality curve is shorter than the projection");

    // Each slice draws its own trials' factors.
    factors_.resize(trials);

    // Paths are kept only when someone reads them; they never feed the other results. Every
    // element is written by the slices, so storage left by an earlier call is used as it is.
    const bool needPaths = keepPaths || computeBands;
    const std::size_t pathCells = needPaths ? trials * horizon_ : 0;
    for (std::vector<double>* paths : {&result.fundPaths, &result.marginPaths}) {
        reserveOnHugePages(*paths, pathCells);
        paths->resize(pathCells);
    }
    result.lapseYears.assign(trials, 0);
}

void SolvencySlices::project(std::size_t first, std::size_t end, const PathBlockSink& sink) {
    fillComorbidityFactors(comorbidity_, first, end, factors_);
    // The account recursion runs once per trial and serves both the lapses and the paths.
    const PathInputs inputs{charges_.q().data(), experience_.q().data(), horizon_, terms_};
    projectPaths(inputs, scenarios_, first, end, factors_, result_.lapseYears, result_.fundPaths,
                 result_.marginPaths, sink);
}

void SolvencySlices::complete(BandSelection& bands) {
    completeCounts();
    completeBand(PathBand::fund, bands);
    completeBand(PathBand::margin, bands);
    if (!keepPaths_) {
        result_.fundPaths.clear();
        result_.marginPaths.clear();
    }
}

void SolvencySlices::completeCounts() {
    const std::size_t trials = scenarios_.trials;
    const PathInputs inputs{charges_.q().data(), experience_.q().data(), horizon_, terms_};
    SolvencyResult& result = result_;
    result.adequacy = AdequacyResult::fromLapseYears(horizon_, result.lapseYears);
    result.probabilityBenefitPaid =
        trials == 0
            ? 0.0
            : sumBenefitPaid(inputs, factors_, result.lapseYears) / static_cast<double>(trials);
}

void SolvencySlices::completeBand(PathBand band, BandSelection& bands) {
    const bool fund = band == PathBand::fund;
    (fund ? result_.fundBand : result_.marginBand) =
        computeBands_ ? bands.percentiles(fund ? result_.fundPaths : result_.marginPaths,
                                          scenarios_.trials, horizon_)
                      : Band{};
}

} // namespace kivo::engine
