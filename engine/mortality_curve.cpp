/*
 * Holds one life's yearly death rates and derives survival figures from them. Per-thousand rates
 * and curves cut from an existing one go back through the same constructor, so its checks run
 * again on them. The death distribution, life expectancy and median each recompute survivorship(),
 * as nothing is cached. Rate index k belongs to policy year k + 1, while survivorship index k is
 * the end of policy year k.
 */
#include "engine/mortality_curve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace kivo::engine {

namespace {

constexpr int kMaximumAge = 130;

} // namespace

MortalityCurve::MortalityCurve(int issueAge, std::vector<double> q)
    : issueAge_(issueAge), q_(std::move(q)) {
    if (issueAge_ < 0 || issueAge_ > kMaximumAge)
        throw std::invalid_argument("issue age must be between 0 and 130");
    // An empty list passes, and the first bad rate ends the check.
    for (std::size_t k = 0; k < q_.size(); ++k) {
        const double rate = q_[k];
        // Written so that NaN fails too; -0.0 compares equal to 0 and passes.
        // A NaN made by arithmetic carries a sign on some machines, which would print "-nan".
        if (!(std::isfinite(rate) && rate >= 0.0 && rate <= 1.0))
            throw std::invalid_argument("mortality rate in policy year " + std::to_string(k + 1) +
                                        " is outside [0, 1]: " +
                                        (std::isnan(rate) ? std::string("nan")
                                                          : std::to_string(rate)));
    }
}

MortalityCurve MortalityCurve::fromPerThousand(int issueAge,
                                               const std::vector<double>& perThousand) {
    std::vector<double> q(perThousand.size());
    std::transform(perThousand.begin(), perThousand.end(), q.begin(),
                   [](double value) { return value / 1000.0; });
    return MortalityCurve(issueAge, std::move(q));
}

std::vector<double> MortalityCurve::survivorship() const {
    std::vector<double> l(q_.size() + 1);
    l[0] = 1.0;
    // Rates 0.1 and 0.5 give 1, 0.9 and 0.45.
    for (std::size_t k = 0; k < q_.size(); ++k)
        l[k + 1] = l[k] * (1.0 - q_[k]);
    return l;
}

std::vector<double> MortalityCurve::deathDistribution() const {
    const std::vector<double> l = survivorship();
    std::vector<double> deaths(q_.size());
    for (std::size_t k = 0; k < q_.size(); ++k)
        deaths[k] = l[k] * q_[k];
    return deaths;
}

double MortalityCurve::curtateLifeExpectancy() const {
    const std::vector<double> l = survivorship();
    double sum = 0.0;
    for (std::size_t k = 1; k < l.size(); ++k)
        sum += l[k];
    return sum;
}

std::optional<int> MortalityCurve::medianDeathPolicyYear() const {
    const std::vector<double> l = survivorship();
    // With rates in [0, 1] survivorship never rises, so the first year at or below one half is the
    // crossing; 1, 0.9, 0.45 gives year 2. A curve that ends with more than half alive gives no
    // year.
    for (std::size_t k = 1; k < l.size(); ++k) {
        if (l[k] <= 0.5)
            return static_cast<int>(k);
    }
    return std::nullopt;
}

MortalityCurve MortalityCurve::truncated(std::size_t years) const {
    const std::size_t kept = std::min(years, q_.size());
    return MortalityCurve(issueAge_, std::vector<double>(q_.begin(), q_.begin() + kept));
}

MortalityCurve MortalityCurve::advanced(std::size_t years) const {
    const std::size_t skipped = std::min(years, q_.size());
    // The age moves by the years really skipped, so asking for 10 on a four-year curve adds 4 and
    // leaves no rates. Age 128 advanced by three of five years gives 131 and throws.
    return MortalityCurve(issueAge_ + static_cast<int>(skipped),
                          std::vector<double>(q_.begin() + skipped, q_.end()));
}

} // namespace kivo::engine
