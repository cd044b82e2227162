#pragma once

#include "engine/adequacy.h"
#include "engine/mortality_curve.h"
#include "engine/percentile_band.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::engine {

// The per-trial spread of experience mortality: a lognormal factor with median 1.
struct ComorbidityUncertainty {
    double logSd = 0.0;       // standard deviation of the factor's logarithm; 0 = none
    std::uint64_t seed = 0;   // key of the draws
    std::uint32_t stream = 0; // counter word that separates the draws of different policies

    bool operator==(const ComorbidityUncertainty&) const = default;
};

// The fund and margin paths of trials [first, first + count) as they are projected, year-major:
// year j of trial first + i at [j * lanes + i], for the `years` years of the horizon.
struct PathBlock {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t lanes = 0;
    std::size_t years = 0;
    const double* fund = nullptr;
    const double* margin = nullptr;
};

// Takes each block of paths while it is still in the core's cache.
using PathBlockSink = std::function<void(const PathBlock&)>;

struct SolvencyResult {
    AdequacyResult adequacy;             // under the charges curve; inForce has h elements
    double probabilityBenefitPaid = 0.0; // under experience mortality, averaged over trials
    Band fundBand;                       // empty unless bands were asked for
    Band marginBand;
    std::vector<double> fundPaths;   // trials x h: account value while in force, then 0
    std::vector<double> marginPaths; // trials x h: cumulative margin, frozen after the lapse
    std::vector<int> lapseYears;     // per trial: the 1-based year it lapses in, 0 when it stays

    bool operator==(const SolvencyResult&) const = default;
};

// One policy under one scenario. `charges` drives the account value and lapses; `experience`
// must hold at least as many rates as the horizon (else std::out_of_range). Runs on the calling
// thread only. Throws std::invalid_argument for bad terms or a bad comorbidity spread.
SolvencyResult simulateSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                                const ScenarioSet& scenarios, const PolicyTerms& terms,
                                const ComorbidityUncertainty& comorbidity, bool keepPaths,
                                bool computeBands);

// The same, written into `result`, whose vectors keep their storage, with the bands selected in
// `bands`' buffers: a caller that simulates many policies with one result and one selection
// allocates (and first touches) its largest buffers only once. A `sink` receives every block of
// paths as it is projected, whether or not the paths are kept, in the order of the trials. After
// an exception `result` holds parts of this call and must not be read.
void simulateSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                      const ScenarioSet& scenarios, const PolicyTerms& terms,
                      const ComorbidityUncertainty& comorbidity, bool keepPaths, bool computeBands,
                      SolvencyResult& result, BandSelection& bands, const PathBlockSink& sink = {});

// The same run cut into slices of trials that may be projected on different threads at once,
// with the results of one whole run: the constructor checks as simulateSolvency does and sizes
// `result`; project(first, end) projects trials [first, end), each trial exactly once, in any
// order and on any threads for disjoint ranges (every trial writes only its own elements, and
// `sink` receives the slice's blocks in the order of its trials, on the projecting thread); once
// every trial is projected, complete() adds the lapse counts, the benefit probability (summed
// over the trials in their order) and the bands. Keeps references to its arguments.
//
// complete() may instead be done in its parts, on different threads at once: completeCounts()
// (the lapse counts and the benefit probability) and completeBand() of each band, each once;
// the parts leave the paths in place, kept or not.
class SolvencySlices {
public:
    enum class PathBand { fund, margin };

    SolvencySlices(const MortalityCurve& charges, const MortalityCurve& experience,
                   const ScenarioSet& scenarios, const PolicyTerms& terms,
                   const ComorbidityUncertainty& comorbidity, bool keepPaths, bool computeBands,
                   SolvencyResult& result);

    void project(std::size_t first, std::size_t end, const PathBlockSink& sink = {});
    void complete(BandSelection& bands);
    void completeCounts();
    void completeBand(PathBand band, BandSelection& bands);

private:
    const MortalityCurve& charges_;
    const MortalityCurve& experience_;
    const ScenarioSet& scenarios_;
    PolicyTerms terms_;
    ComorbidityUncertainty comorbidity_;
    bool keepPaths_;
    bool computeBands_;
    SolvencyResult& result_;
    std::size_t horizon_ = 0;
    std::vector<double> factors_;
};

} // namespace kivo::engine
