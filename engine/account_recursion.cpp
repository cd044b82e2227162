#include "engine/account_recursion.h"

#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kivo::engine {

namespace {

constexpr std::size_t kLanes = 32;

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

} // namespace

KIVO_TRIAL_LOOP_CLONES
void lapseYears(std::span<const double> q, const ScenarioSet& scenarios, const PolicyTerms& terms,
                std::size_t begin, std::size_t end, int* out) {
    const std::size_t years = q.size();
    const std::size_t stride = scenarios.years;
    const double* base = scenarios.returns.data();
    // One block of returns turned year-major, reused for every block of this call.
    std::vector<double> block(years * kLanes);
    std::size_t t = begin;
    for (; t + kLanes <= end; t += kLanes) {
        const double* rows = base + t * stride;
        for (std::size_t k = 0; k < years; ++k) {
            for (std::size_t lane = 0; lane < kLanes; ++lane)
                block[k * kLanes + lane] = rows[lane * stride + k];
        }
        lapseYearsOfLanes<kLanes>(q, block.data(), terms, out + (t - begin));
    }
    for (; t < end; ++t)
        lapseYearsOfLanes<1>(q, base + t * stride, terms, out + (t - begin));
}

} // namespace kivo::engine
