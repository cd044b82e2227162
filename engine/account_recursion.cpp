#include "engine/account_recursion.h"

#include "engine/lane_blocks.h"
#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kivo::engine {

namespace {

constexpr std::size_t kLanes = 32;
constexpr std::size_t kFewLanes = 8;

// Trials advanced side by side, `Lanes` at a time, over returns laid out year by year
// (returns[k * Lanes + lane]). Each lane runs the scalar recursion of one trial; a lane that has
// lapsed keeps computing (its values are ignored), which lets the compiler vectorise the lane
// loop without changing any operation of a live lane.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void lapseYearsOfLanes(std::span<const double> q,
                                                     const double* returns,
                                                     const PolicyTerms& terms, int* out) {
    double account[Lanes];
    std::int64_t lapse[Lanes];
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        account[lane] = terms.initialAccountValue;
        lapse[lane] = 0;
    }
    for (std::size_t k = 0; k < q.size(); ++k) {
        const double rate = q[k];
        const double* yearReturns = returns + k * Lanes;
        // Kept as loops (not unrolled into scalars) so the vectoriser sees whole lanes.
#pragma GCC unroll 1
        for (std::size_t lane = 0; lane < Lanes; ++lane)
            account[lane] = accountStep(account[lane], terms, yearReturns[lane], rate);
        const auto year = static_cast<std::int64_t>(k) + 1;
        std::int64_t alive = 0;
#pragma GCC unroll 1
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            const bool lapsesNow = lapse[lane] == 0 && accountLapsed(account[lane]);
            lapse[lane] = lapsesNow ? year : lapse[lane];
            alive |= lapse[lane] == 0 ? 1 : 0;
        }
        if (alive == 0)
            break;
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane)
        out[lane] = static_cast<int>(lapse[lane]);
}

// The lapse years of `count` trials (at most `Lanes`), trial i's returns starting at rowOf(i),
// run side by side after turning them year-major in `block`. Missing lanes repeat the last
// trial; their results are dropped.
template <std::size_t Lanes, typename RowOf>
[[gnu::always_inline]] inline void lapseYearsOfBlock(std::span<const double> q, std::size_t count,
                                                     RowOf rowOf, const PolicyTerms& terms,
                                                     double* block, int* out) {
    gatherYearMajor<Lanes>(count, q.size(), rowOf, block);
    int lapse[Lanes];
    lapseYearsOfLanes<Lanes>(q, block, terms, lapse);
    std::copy(lapse, lapse + count, out);
}

// The lapse years of `count` trials, trial i's returns starting at rowOf(i), written to
// out[0 .. count).
template <typename RowOf>
[[gnu::always_inline]] inline void lapseYearsOfRows(std::span<const double> q, std::size_t count,
                                                    RowOf rowOf, const PolicyTerms& terms,
                                                    std::vector<double>& block, int* out) {
    block.resize(q.size() * kLanes);
    forEachLaneBlock<kLanes, kFewLanes>(
        count, [&]<std::size_t Lanes>(std::size_t first, std::size_t trials)
                   __attribute__((always_inline)) {
                       if constexpr (Lanes == 1) {
                           lapseYearsOfLanes<1>(q, rowOf(first), terms, out + first);
                       } else {
                           lapseYearsOfBlock<Lanes>(
                               q, trials, [&](std::size_t lane) { return rowOf(first + lane); },
                               terms, block.data(), out + first);
                       }
                   });
}

} // namespace

KIVO_TRIAL_LOOP_CLONES
void lapseYears(std::span<const double> q, const ScenarioSet& scenarios, const PolicyTerms& terms,
                std::size_t begin, std::size_t end, int* out) {
    const double* first = scenarios.returns.data() + begin * scenarios.years;
    const std::size_t stride = scenarios.years;
    std::vector<double> block;
    lapseYearsOfRows(
        q, end - begin, [first, stride](std::size_t i) { return first + i * stride; }, terms, block,
        out);
}

KIVO_TRIAL_LOOP_CLONES
void lapseYearsOfTrials(std::span<const double> q, const ScenarioSet& scenarios,
                        const PolicyTerms& terms, std::span<const std::size_t> trials,
                        std::vector<double>& block, int* out) {
    const double* base = scenarios.returns.data();
    const std::size_t stride = scenarios.years;
    lapseYearsOfRows(
        q, trials.size(),
        [base, stride, trials](std::size_t i) { return base + trials[i] * stride; }, terms, block,
        out);
}

} // namespace kivo::engine
