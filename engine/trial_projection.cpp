/*
 * Carries one trial's account value from year to year until it lapses or the horizon is reached.
 * The terms are checked before anything is computed.
 */
#include "engine/trial_projection.h"

#include "engine/account_recursion.h"

#include <algorithm>

namespace kivo::engine {

std::size_t projectionHorizon(const MortalityCurve& curve, std::size_t years) {
    const std::vector<double>& q = curve.q();
    const std::size_t limit = std::min(q.size(), years);
    // With no certain death within the limit the search ends at the limit itself, so the
    // difference is right in both cases.
    const auto certainDeath =
        std::find_if(q.begin(), q.begin() + limit, [](double rate) { return rate >= 1.0; });
    return static_cast<std::size_t>(certainDeath - q.begin());
}

TrialProjection projectTrial(const MortalityCurve& curve, std::span<const double> returns,
                             const PolicyTerms& terms) {
    checkPolicyTerms(terms);
    const std::size_t horizon = projectionHorizon(curve, returns.size());
    TrialProjection projection;
    projection.accountValues.reserve(horizon);
    double account = terms.initialAccountValue;
    // The horizon exceeds neither the returns nor the rates, which keeps both indices in range.
    for (std::size_t k = 0; k < horizon; ++k) {
        account = accountStep(account, terms, returns[k], curve.q()[k]);
        projection.accountValues.push_back(account);
        if (accountLapsed(account)) {
            projection.lapseYear = static_cast<int>(k) + 1;
            break;
        }
    }
    return projection;
}

} // namespace kivo::engine
