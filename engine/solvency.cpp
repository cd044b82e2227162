#include "engine/solvency.h"

#include "engine/account_recursion.h"
#include "engine/normal_quantile.h"
#include "engine/philox.h"
#include "engine/trial_projection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kivo::engine {

namespace {

// Counter word 2 of the comorbidity draws ("COMO"), keeping them apart from every other stream.
constexpr std::uint32_t kComorbidityWord = 0x434F4D4Fu;
constexpr double kSmallestUniform = 1e-12;
constexpr double kLargestUniform = 0.999999999999;

// The experience mortality factor of one trial: lognormal with median 1.
double comorbidityFactor(const ComorbidityUncertainty& comorbidity, std::size_t trial)
{
    if (!(comorbidity.logSd > 0.0))
        return 1.0;
    const Philox4x32::Block block = Philox4x32::generate(
        {static_cast<std::uint32_t>(trial), comorbidity.stream, kComorbidityWord, 0u},
        Philox4x32::keyFromSeed(comorbidity.seed));
    const double u = std::clamp(Philox4x32::uniform(block), kSmallestUniform, kLargestUniform);
    return std::exp(comorbidity.logSd * normalQuantile(u));
}

} // namespace

SolvencyResult simulateSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                                const ScenarioSet& scenarios, const PolicyTerms& terms,
                                const ComorbidityUncertainty& comorbidity, bool keepPaths,
                                bool computeBands)
{
    if (!std::isfinite(comorbidity.logSd) || comorbidity.logSd < 0.0)
        throw std::invalid_argument(
            "comorbidity uncertainty must be a non-negative finite standard deviation");
    checkPolicyTerms(terms);

    const std::size_t horizon = projectionHorizon(charges, scenarios.years);
    const std::size_t trials = scenarios.trials;
    if (trials > 0 && experience.q().size() < horizon)
        throw std::out_of_range("experience mortality curve is shorter than the projection");

    // Paths are kept only when someone reads them; they never feed the other results.
    const bool needPaths = keepPaths || computeBands;
    std::vector<double> fundPaths(needPaths ? trials * horizon : 0, 0.0);
    std::vector<double> marginPaths(needPaths ? trials * horizon : 0, 0.0);
    std::vector<int> lapseYears(trials, 0);
    const double* chargeRates = charges.q().data();
    const double* experienceRates = experience.q().data();
    double benefitPaid = 0.0;

    // The account recursion runs once per trial and serves both the lapses and the paths.
    for (std::size_t t = 0; t < trials; ++t) {
        const std::span<const double> returns = scenarios.row(t);
        const double factor = comorbidityFactor(comorbidity, t);
        double account = terms.initialAccountValue;
        bool inForce = true;
        double survival = 1.0;
        double margin = 0.0;
        for (std::size_t j = 0; j < horizon; ++j) {
            const double qx = std::min(factor * experienceRates[j], 1.0);
            double fund = 0.0;
            if (inForce) {
                account = accountStep(account, terms, returns[j], chargeRates[j]);
                inForce = !accountLapsed(account);
                if (inForce) {
                    fund = account;
                    margin = std::fma(survival * (chargeRates[j] - qx),
                                      std::max(terms.faceAmount - fund, 0.0), margin);
                    benefitPaid = std::fma(survival, qx, benefitPaid);
                } else {
                    lapseYears[t] = static_cast<int>(j) + 1;
                }
            }
            if (needPaths) {
                fundPaths[t * horizon + j] = fund;
                marginPaths[t * horizon + j] = margin;
            }
            survival = survival * (1.0 - qx);
        }
    }

    SolvencyResult result;
    result.adequacy = AdequacyResult::fromLapseYears(horizon, lapseYears);
    result.probabilityBenefitPaid = trials == 0 ? 0.0 : benefitPaid / static_cast<double>(trials);
    if (computeBands) {
        result.fundBand = percentileBand(fundPaths, trials, horizon);
        result.marginBand = percentileBand(marginPaths, trials, horizon);
    }
    if (keepPaths) {
        result.fundPaths = std::move(fundPaths);
        result.marginPaths = std::move(marginPaths);
    }
    return result;
}

} // namespace kivo::engine
