#include "engine/account_recursion.h"

namespace kivo::engine {

namespace {

// Trials advanced side by side. Each lane runs the scalar recursion of one trial; a lane that
// has lapsed keeps computing (its values are ignored), which lets the compiler vectorise the
// lane loop without changing any operation of a live lane.
constexpr std::size_t kLanes = 8;

void lapseYearsOfLanes(std::span<const double> q, const double* rows, std::size_t stride,
                       const PolicyTerms& terms, int* out)
{
    double account[kLanes];
    int lapse[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        account[lane] = terms.initialAccountValue;
        lapse[lane] = 0;
    }
    for (std::size_t k = 0; k < q.size(); ++k) {
        const double rate = q[k];
        const int year = static_cast<int>(k) + 1;
        int alive = 0;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const double next = accountStep(account[lane], terms, rows[lane * stride + k], rate);
            account[lane] = next;
            const bool lapsesNow = lapse[lane] == 0 && accountLapsed(next);
            lapse[lane] = lapsesNow ? year : lapse[lane];
            alive |= lapse[lane] == 0;
        }
        if (alive == 0)
            break;
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        out[lane] = lapse[lane];
}

int lapseYearOfTrial(std::span<const double> q, const double* row, const PolicyTerms& terms)
{
    double account = terms.initialAccountValue;
    for (std::size_t k = 0; k < q.size(); ++k) {
        account = accountStep(account, terms, row[k], q[k]);
        if (accountLapsed(account))
            return static_cast<int>(k) + 1;
    }
    return 0;
}

} // namespace

void lapseYears(std::span<const double> q, const ScenarioSet& scenarios, const PolicyTerms& terms,
                std::size_t begin, std::size_t end, int* out)
{
    const std::size_t stride = scenarios.years;
    const double* base = scenarios.returns.data();
    std::size_t t = begin;
    for (; t + kLanes <= end; t += kLanes)
        lapseYearsOfLanes(q, base + t * stride, stride, terms, out + (t - begin));
    for (; t < end; ++t)
        out[t - begin] = lapseYearOfTrial(q, base + t * stride, terms);
}

} // namespace kivo::engine
