/*
 * Applies a list of stresses to a copy of a curve's rates, and words a single stress as text.
 * std::visit picks the overload for each transform, and all overloads write to the same vector, so
 * a later transform works on what earlier ones left. Rates may leave [0, 1] on the way; they are
 * clamped once at the end, before the MortalityCurve constructor checks them.
 */
#include "engine/mortality_transform.h"

#include "engine/consistent_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace kivo::engine {

namespace {

void requireFinite(double value, const char* name) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string(name) + " must be finite");
}

void requireNonNegative(double value, const char* name) {
    // Must come first: NaN < 0 is false, so NaN would pass the sign test below.
    requireFinite(value, name);
    if (value < 0.0)
        throw std::invalid_argument(std::string(name) + " must not be negative");
}

// Applies one transform to the rates of a curve whose first year starts at `issueAge`.
struct TransformApplier {
    int issueAge;
    // Refers to the caller's working copy; the const operators can still write through it.
    std::vector<double>& q;

    void operator()(const LevelMultiplier& level) const {
        requireNonNegative(level.factor, "level multiplier");
        for (double& rate : q)
            rate = level.factor * rate;
    }

    void operator()(const AgeBandMultiplier& band) const {
        requireNonNegative(band.factor, "age-band multiplier");
        if (band.toAge < band.fromAge)
            throw std::invalid_argument("age band upper bound is below lower bound");
        for (std::size_t k = 0; k < q.size(); ++k) {
            // Attained age at the start of year k + 1. From issue age 40, a band of 42 to 43
            // changes q[2] and q[3], both ends included.
            const long long age = static_cast<long long>(issueAge) + static_cast<long long>(k);
            if (age >= band.fromAge && age <= band.toAge)
                q[k] = band.factor * q[k];
        }
    }

    void operator()(const Catastrophe& catastrophe) const {
        requireFinite(catastrophe.addPerThousand, "catastrophe add-on");
        for (const int year : catastrophe.policyYears) {
            // Tested before the cast below, which would turn a negative year into a huge index. A
            // throw here may follow additions already made, but they touch only the working copy.
            // Years past the end of the curve are skipped.
            if (year <= 0)
                throw std::invalid_argument("catastrophe policy years are 1-based");
            if (static_cast<std::size_t>(year) <= q.size())
                q[year - 1] = q[year - 1] + catastrophe.addPerThousand / 1000.0;
        }
    }

    void operator()(const Improvement& improvement) const {
        requireFinite(improvement.annualRate, "improvement rate");
        // Keeps the base above zero. A negative rate is allowed and raises mortality, since the
        // base then exceeds 1.
        if (improvement.annualRate >= 1.0)
            throw std::invalid_argument("improvement rate must be below 100%");
        const double base = 1.0 - improvement.annualRate;
        for (std::size_t k = 0; k < q.size(); ++k) {
            const long long year = static_cast<long long>(k) + 1;
            // With 2% from year 5, year 5 is unchanged and year 7 is scaled by 0.98^2 = 0.9604.
            if (year > improvement.fromPolicyYear) {
                const double exponent = static_cast<double>(year - improvement.fromPolicyYear);
                q[k] = q[k] * consistent::pow(base, exponent);
            }
        }
    }
};

std::string joinYears(const std::vector<int>& years) {
    std::string text;
    for (std::size_t i = 0; i < years.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(years[i]);
    }
    return text;
}

} // namespace

MortalityCurve applyTransforms(const MortalityCurve& curve,
                               const std::vector<MortalityTransform>& transforms) {
    std::vector<double> q = curve.q();
    const TransformApplier applier{curve.issueAge(), q};
    for (const MortalityTransform& transform : transforms)
        std::visit(applier, transform);
    // Clamping between transforms would change results: 0.6 doubled and then halved is 0.6 again,
    // but would be 0.5 if cut to 1 midway. A NaN passes through clamp and is refused by the
    // constructor.
    for (double& rate : q)
        rate = std::clamp(rate, 0.0, 1.0);
    return MortalityCurve(curve.issueAge(), std::move(q));
}

std::string describe(const MortalityTransform& transform) {
    // snprintf cuts longer text to fit and still terminates it, so a long list of catastrophe
    // years loses its end.
    char buffer[160];
    std::visit(
        [&buffer](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, LevelMultiplier>) {
                std::snprintf(buffer, sizeof buffer, "x%.4g all ages", t.factor);
            } else if constexpr (std::is_same_v<T, AgeBandMultiplier>) {
                std::snprintf(buffer, sizeof buffer, "x%.4g ages %d-%d", t.factor, t.fromAge,
                              t.toAge);
            } else if constexpr (std::is_same_v<T, Catastrophe>) {
                std::snprintf(buffer, sizeof buffer, "%+.4g per mille in year(s) %s",
                              t.addPerThousand, joinYears(t.policyYears).c_str());
            } else {
                // The last branch takes whatever type is left, now Improvement; a new variant
                // alternative needs its own branch above.
                std::snprintf(buffer, sizeof buffer, "%.4g%% p.a. improvement from year %d",
                              t.annualRate * 100.0, t.fromPolicyYear);
            }
        },
        transform);
    return std::string(buffer);
}

} // namespace kivo::engine
