/*
 * Computes the expected results in layers: the horizon cuts the years, the projection runs the
 * account of one trial, and the adequacy and solvency simulations build their counts and paths on
 * that projection, with the bands taken from the finished paths at the end. Results are compared
 * bit for bit, so the order of the operations and each fused multiply-add are part of the
 * definition. Rewriting a formula into an algebraically equal one can change the last bit and
 * break the comparison.
 */
#include "engine/tests/support/reference_engine.h"

#include "engine/consistent_math.h"
#include "engine/normal_quantile.h"
#include "engine/philox.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kivo::engine::testing {

std::size_t referenceHorizon(const MortalityCurve& curve, std::size_t years) {
    std::size_t h = std::min(curve.q().size(), years);
    for (std::size_t k = 0; k < h; ++k) {
        // The year with such a rate is itself left out, because the projection divides by 1 - q.
        // Rates {0.1, 0.2, 1.0} over 5 years give a horizon of 2.
        if (curve.q()[k] >= 1.0)
            return k;
    }
    return h;
}

TrialProjection referenceProjection(const MortalityCurve& curve, std::span<const double> returns,
                                    const PolicyTerms& terms) {
    TrialProjection projection;
    const std::size_t m = referenceHorizon(curve, returns.size());
    double a = terms.initialAccountValue;
    for (std::size_t k = 0; k < m; ++k) {
        const double q = curve.q()[k];
        const double r = returns[k];
        // ((A + premium) x (1 + r) - q x face) / (1 - q), the subtraction fused.
        const double grown = (a + terms.annualPremium) * (1.0 + r);
        a = std::fma(-q, terms.faceAmount, grown) / (1.0 - q);
        // The value is stored before the lapse test, so the last entry of a lapsed trial is the
        // failed value itself; referenceSolvency leaves it out.
        projection.accountValues.push_back(a);
        // Written as a negation so that NaN counts as a lapse too; a <= 0.0 would let it run on.
        if (!(a > 0.0)) {
            projection.lapseYear = static_cast<int>(k + 1);
            break;
        }
    }
    return projection;
}

AdequacyResult referenceAdequacy(const MortalityCurve& curve, const ScenarioSet& scenarios,
                                 const PolicyTerms& terms) {
    const std::size_t h = referenceHorizon(curve, scenarios.years);
    AdequacyResult result;
    result.trials = scenarios.trials;
    result.lapses.assign(h, 0);
    for (std::size_t t = 0; t < scenarios.trials; ++t) {
        const std::span<const double> row(scenarios.returns.data() + t * scenarios.years,
                                          scenarios.years);
        const int lapseYear = referenceProjection(curve, row, terms).lapseYear;
        if (lapseYear == 0)
            continue;
        // Lapse years count from 1 and 0 means no lapse. The projection uses the same horizon, so
        // the index stays below h.
        ++result.lapses[static_cast<std::size_t>(lapseYear - 1)];
        // 0 has to be tested on its own: as a plain minimum it would win over every real year.
        if (result.firstLapseYear == 0 || lapseYear < result.firstLapseYear)
            result.firstLapseYear = lapseYear;
    }
    // Each year is summed again from the start: 2 trials with lapses {0, 0, 1} give 2, 2, 1. The
    // list gets one entry per horizon year, and referenceSolvency takes its horizon from that
    // length.
    for (std::size_t y = 0; y < h; ++y) {
        int lapsedSoFar = 0;
        for (std::size_t k = 0; k <= y; ++k)
            lapsedSoFar += result.lapses[k];
        result.inForce.push_back(static_cast<int>(scenarios.trials) - lapsedSoFar);
    }
    return result;
}

unsigned referenceCountInForce(const MortalityCurve& curve, const ScenarioSet& scenarios,
                               const PolicyTerms& terms, int policyYear) {
    unsigned count = 0;
    for (std::size_t t = 0; t < scenarios.trials; ++t) {
        // The row is cut after policyYear, so later lapses do not count. policyYear must not
        // exceed scenarios.years, or the view would run into the returns of the next trial.
        const std::span<const double> row(scenarios.returns.data() + t * scenarios.years,
                                          static_cast<std::size_t>(policyYear));
        if (referenceProjection(curve, row, terms).lapseYear == 0)
            ++count;
    }
    return count;
}

Band referenceBand(const std::vector<double>& paths, std::size_t trials, std::size_t years) {
    Band band;
    std::vector<double>* columns[] = {&band.p05, &band.p25, &band.p50, &band.p75, &band.p95};
    const double levels[] = {0.05, 0.25, 0.5, 0.75, 0.95};
    for (std::vector<double>* column : columns)
        column->assign(years, 0.0);
    // The columns already hold one zero per year. Going on would wrap the unsigned trials - 1
    // around.
    if (trials == 0)
        return band;
    for (std::size_t y = 0; y < years; ++y) {
        std::vector<double> v;
        for (std::size_t t = 0; t < trials; ++t)
            v.push_back(paths[t * years + y]);
        std::sort(v.begin(), v.end());
        for (std::size_t i = 0; i < 5; ++i) {
            // The rank usually falls between two sorted values: 5 trials at 0.95 give 3.8, so the
            // result lies 0.8 of the way from v[3] to v[4].
            const double h = static_cast<double>(trials - 1) * levels[i];
            const auto lo = static_cast<std::size_t>(std::floor(h));
            // The cap matters when lo is already the last index, as with a single trial. Two
            // infinite neighbours make the difference NaN, which then ends up in the band.
            const std::size_t hi = std::min(lo + 1, trials - 1);
            (*columns[i])[y] = std::fma(h - static_cast<double>(lo), v[hi] - v[lo], v[lo]);
        }
    }
    return band;
}

SolvencyResult referenceSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                                 const ScenarioSet& scenarios, const PolicyTerms& terms,
                                 const ComorbidityUncertainty& comorbidity) {
    SolvencyResult result;
    result.adequacy = referenceAdequacy(charges, scenarios, terms);
    const std::size_t h = result.adequacy.inForce.size();
    const std::size_t trials = scenarios.trials;
    result.fundPaths.assign(trials * h, 0.0);
    result.marginPaths.assign(trials * h, 0.0);
    result.lapseYears.assign(trials, 0);
    // One sum runs through all trials and years; a subtotal per trial could round differently.
    double benefit = 0.0;
    for (std::size_t t = 0; t < trials; ++t) {
        const std::span<const double> row(scenarios.returns.data() + t * scenarios.years,
                                          scenarios.years);
        const TrialProjection p = referenceProjection(charges, row, terms);
        result.lapseYears[t] = p.lapseYear;
        double f = 1.0;
        if (comorbidity.logSd > 0) {
            const Philox4x32::Block block = Philox4x32::generate(
                {static_cast<std::uint32_t>(t), comorbidity.stream, 0x434F4D4Fu, 0u},
                {static_cast<std::uint32_t>(comorbidity.seed),
                 static_cast<std::uint32_t>(comorbidity.seed >> 32)});
            // The uniform value can be exactly 0, where the normal quantile is minus infinity; the
            // clamp keeps the quantile finite at both ends.
            const double u = std::clamp(Philox4x32::uniform(block), 1e-12, 0.999999999999);
            f = consistent::exp(comorbidity.logSd * normalQuantile(u));
        }
        // The lapse year does not count: a lapse in year 3 leaves two years with an account, a
        // margin and a benefit.
        const std::size_t n =
            p.lapseYear > 0 ? static_cast<std::size_t>(p.lapseYear - 1) : p.accountValues.size();
        double l = 1.0;
        double m = 0.0;
        // The loop covers the whole horizon even after a lapse, so that each row is complete: the
        // account is then 0 and the margin keeps its last value.
        for (std::size_t j = 0; j < h; ++j) {
            // The checked access throws std::out_of_range when the experience curve is shorter
            // than the horizon, also for years after a lapse.
            const double qx = std::min(f * experience.q().at(j), 1.0);
            double a = 0.0;
            if (j < n) {
                a = p.accountValues[j];
                // An account above the face amount leaves nothing at risk, so the difference is
                // floored at 0.
                m = std::fma(l * (charges.q()[j] - qx), std::max(terms.faceAmount - a, 0.0), m);
                benefit = std::fma(l, qx, benefit);
            }
            result.fundPaths[t * h + j] = a;
            result.marginPaths[t * h + j] = m;
            // Survival is updated last because margin and benefit use its value at the start of
            // the year: with qx = 0.25 that is 1, 0.75, 0.5625.
            l = l * (1.0 - qx);
        }
    }
    result.probabilityBenefitPaid = trials == 0 ? 0.0 : benefit / static_cast<double>(trials);
    result.fundBand = referenceBand(result.fundPaths, trials, h);
    result.marginBand = referenceBand(result.marginPaths, trials, h);
    return result;
}

std::vector<std::uint64_t> bitsOf(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    // Comparing bits is also stricter than ==, since 0.0 and -0.0 count as different.
    for (const double value : values)
        bits.push_back(std::bit_cast<std::uint64_t>(value));
    return bits;
}

} // namespace kivo::engine::testing
