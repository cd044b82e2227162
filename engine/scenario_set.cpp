/*
 * Builds, shocks and averages a matrix of yearly returns held in one flat vector. A set comes from
 * rows supplied by the caller, which are checked first, or from resampling a history, where the
 * seed and the trial and year coordinates fix every draw. Shocks then rewrite one year's column in
 * place, so the two means reflect the shocks applied before them.
 */
#include "engine/scenario_set.h"

#include "engine/consistent_math.h"
#include "engine/huge_pages.h"
#include "engine/philox.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kivo::engine {

ScenarioSet::ScenarioSet(std::size_t trials, std::size_t years) : trials(trials), years(years) {
    // Reserving comes first, because assign would otherwise allocate the storage itself.
    reserveOnHugePages(returns, trials * years);
    returns.assign(trials * years, 0.0);
}

ScenarioSet ScenarioSet::fromTrials(const std::vector<std::vector<double>>& trials) {
    if (trials.empty())
        return ScenarioSet();
    ScenarioSet set(trials.size(), trials.front().size());
    auto out = set.returns.begin();
    for (const std::vector<double>& trial : trials) {
        if (trial.size() != set.years)
            throw std::invalid_argument("all trials must have the same number of years");
        // The whole row is checked before it is copied, and a throw discards the partly filled
        // set.
        for (const double value : trial) {
            if (!std::isfinite(value) || value <= -1.0)
                throw std::invalid_argument("returns must be finite and greater than -100%");
        }
        out = std::copy(trial.begin(), trial.end(), out);
    }
    return set;
}

ScenarioSet ScenarioSet::bootstrap(std::span<const double> history, std::size_t trials,
                                   std::size_t years, std::uint64_t seed, double feeSpread,
                                   std::size_t counterOffset) {
    if (history.empty())
        throw std::invalid_argument("bootstrap history is empty");
    if (!std::isfinite(feeSpread))
        throw std::invalid_argument("fee spread must be finite");

    ScenarioSet set(trials, years);
    const Philox4x32::Key key = Philox4x32::keyFromSeed(seed);
    const std::size_t count = history.size();
    const double countAsDouble = static_cast<double>(count);
    for (std::size_t t = 0; t < trials; ++t) {
        // Only the low 32 bits of the sum enter the counter, so trial numbers wrap at 2^32.
        const auto trialWord = static_cast<std::uint32_t>(counterOffset + t);
        double* row = set.returns.data() + t * years;
        for (std::size_t y = 0; y < years; ++y) {
            const double u = Philox4x32::uniform(
                Philox4x32::generate({trialWord, static_cast<std::uint32_t>(y), 0u, 0u}, key));
            // With 4 history entries, u = 0.6 gives 2.4 and so index 2; the clamp below keeps the
            // index inside the history.
            auto index = static_cast<std::size_t>(u * countAsDouble);
            if (index >= count)
                index = count - 1;
            row[y] = history[index] - feeSpread;
        }
    }
    return set;
}

void ScenarioSet::applyShock(int year, double shock) {
    if (year < 1 || static_cast<std::size_t>(year) > years)
        throw std::invalid_argument("shock year outside the projection");
    if (!std::isfinite(shock) || shock <= -1.0)
        throw std::invalid_argument("shock must be finite and greater than -100%");
    const double growth = 1.0 + shock;
    for (std::size_t t = 0; t < trials; ++t) {
        double& r = returns[t * years + static_cast<std::size_t>(year - 1)];
        // A return of 0.10 with a shock of -0.20 becomes 1.10 x 0.80 - 1 = -0.12, rounded once by
        // fma.
        r = std::fma(1.0 + r, growth, -1.0);
    }
}

double ScenarioSet::arithmeticMean() const {
    if (returns.empty())
        return 0.0;
    double sum = 0.0;
    for (const double r : returns)
        sum += r;
    return sum / static_cast<double>(returns.size());
}

double ScenarioSet::geometricMean() const {
    if (returns.empty())
        return 0.0;
    double sum = 0.0;
    // Summing logarithms multiplies the growth factors: returns of 0.25 and -0.20 give 1.25 x 0.80
    // = 1, a mean of about 0, where the arithmetic mean is 0.025.
    for (const double r : returns)
        sum += consistent::log1p(r);
    return consistent::expm1(sum / static_cast<double>(returns.size()));
}

} // namespace kivo::engine
