#include "engine/in_force_search.h"

#include "engine/adequacy.h"
#include "engine/solvency.h"
#include "engine/trial_projection.h"
#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/special_values.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kNan;

namespace {

MortalityCurve risingRates(std::size_t years) {
    std::vector<double> q(years);
    for (std::size_t k = 0; k < years; ++k)
        q[k] = std::min(0.002 + 0.004 * static_cast<double>(k), 0.6);
    return MortalityCurve(45, q);
}

// 203 trials (six full blocks of lanes and a tail) over 30 years. Two history values of -100%
// and below make some trials' accounts not monotone in the premium; they must still count.
ScenarioSet scenarios() {
    const std::vector<double> history{0.31, -0.42, 0.12, 0.04, 0.27,  -0.18, 0.08, -1.0,
                                      0.15, 0.01,  -1.3, 0.06, -0.25, 0.2,   0.09, -0.05};
    return ScenarioSet::bootstrap(history, 203, 30, 99, 0.0, 0);
}

// Every answer equals the plain count, whatever the order of the premiums asked (a bisection as
// the premium solver runs it, and premiums in random order), also after the search took in
// solvency runs at premiums on either side of the answers and at ones it will ask, taken in from
// their lapse years.
TEST(InForceSearch, AnswersAsCountInForceDoes) {
    const MortalityCurve curve = risingRates(30);
    const ScenarioSet set = scenarios();
    const std::vector<std::uint32_t> years = monotoneYears(set);
    const PolicyTerms terms{100000.0, 0.0, 500.0};
    const std::vector<std::vector<double>> learnedPremiums{{}, {1200.0}, {30000.0, 800.0, 15.0}};
    std::mt19937_64 random(7);
    for (const std::vector<double>& learned : learnedPremiums)
        for (const int policyYear : {1, 4, 17, 30}) {
            SCOPED_TRACE(policyYear);
            SCOPED_TRACE(learned.size());
            InForceSearch search(curve, set, years, terms, policyYear);
            for (const double premium : learned) {
                PolicyTerms at = terms;
                at.annualPremium = premium;
                const SolvencyResult run = simulateSolvency(curve, curve, set, at, {}, true, false);
                search.learn(premium, run.lapseYears);
            }
            const auto check = [&](double premium) {
                PolicyTerms at = terms;
                at.annualPremium = premium;
                const auto count =
                    static_cast<std::int64_t>(countInForce(curve, set, at, policyYear, 1));
                for (const std::int64_t need : {std::int64_t{-1}, std::int64_t{0}, count - 1, count,
                                                count + 1, std::int64_t{150}, std::int64_t{204}}) {
                    SCOPED_TRACE(premium);
                    SCOPED_TRACE(need);
                    EXPECT_EQ(search.reaches(premium, need), count >= need);
                }
                return count;
            };
            double lo = 0.0;
            double hi = 60000.0;
            check(hi);
            check(lo);
            while (hi - lo > 0.01) {
                const double mid = (lo + hi) * 0.5;
                (check(mid) < 180 ? lo : hi) = mid;
            }
            std::uniform_real_distribution<double> premium(0.0, 60000.0);
            for (int i = 0; i < 40; ++i)
                check(i % 4 == 0 ? std::floor(premium(random)) : premium(random));
        }
}

// The three return paths of the edge cases, over three years: steady growth that a premium of
// 10 carries; a steep fall that needs more (it lapses at 10 and stays at 100); and a total loss
// in the first year, which ends the account at any premium and so is never learned.
enum class Path { Steady, Falling, Ruined };

ScenarioSet trialsOf(const std::vector<std::pair<Path, std::size_t>>& runs) {
    std::vector<std::vector<double>> rows;
    for (const auto& [path, count] : runs) {
        const std::vector<double> row = path == Path::Steady    ? std::vector{0.05, 0.05, 0.05}
                                        : path == Path::Falling ? std::vector{-0.5, -0.5, -0.5}
                                                                : std::vector{-1.0, 0.05, 0.05};
        rows.insert(rows.end(), count, row);
    }
    // Built directly: the set's own check refuses a return of -100%.
    ScenarioSet set(rows.size(), 3);
    for (std::size_t t = 0; t < rows.size(); ++t)
        std::copy(rows[t].begin(), rows[t].end(),
                  set.returns.begin() + static_cast<std::ptrdiff_t>(t * set.years));
    return set;
}

// Around the reachable trials (those known to stay in force plus those still open) and around
// the trials really in force, a need is met exactly when countInForce meets it: with open trials
// that all stay, the search must project them even when they only just reach the need, and must
// go on projecting while exactly enough open trials remain.
TEST(InForceSearch, NeedsAroundTheReachableTrialsAreAnsweredAsCountInForceDoes) {
    const MortalityCurve curve(45, {0.01, 0.01, 0.01});
    const PolicyTerms terms{1000.0, 0.0, 0.0};
    constexpr int kPolicyYear = 3;
    struct Case {
        const char* name;
        std::vector<std::pair<Path, std::size_t>> trials; // runs of trials, in order
        double learnedAt;                                 // 0: nothing learned
        double premium;
        std::int64_t reachable;
        std::int64_t inForce;
    };
    const Case cases[] = {
        {"nothing known, every open trial stays", {{Path::Steady, 130}}, 0.0, 100.0, 130, 130},
        {"known in force and open trials that all stay",
         {{Path::Steady, 40}, {Path::Falling, 40}},
         10.0,
         100.0,
         80,
         80},
        {"every trial known, none open",
         {{Path::Steady, 40}, {Path::Falling, 40}},
         10.0,
         10.0,
         40,
         40},
        {"after the first step exactly enough open trials remain",
         {{Path::Ruined, 10}, {Path::Steady, 120}},
         0.0,
         100.0,
         130,
         120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScenarioSet set = trialsOf(c.trials);
        const std::vector<std::uint32_t> years = monotoneYears(set);
        PolicyTerms at = terms;
        at.annualPremium = c.premium;
        ASSERT_EQ(countInForce(curve, set, at, kPolicyYear, 1), c.inForce);
        std::vector<int> learnedLapseYears;
        if (c.learnedAt > 0.0) {
            PolicyTerms learned = terms;
            learned.annualPremium = c.learnedAt;
            for (std::size_t t = 0; t < set.trials; ++t)
                learnedLapseYears.push_back(projectTrial(curve, set.row(t), learned).lapseYear);
        }
        for (const std::int64_t need : {c.reachable - 1, c.reachable, c.reachable + 1,
                                        c.inForce - 1, c.inForce, c.inForce + 1}) {
            SCOPED_TRACE(need);
            // A fresh search for every need: an answer teaches the search the trials it projected.
            InForceSearch search(curve, set, years, terms, kPolicyYear);
            if (!learnedLapseYears.empty())
                search.learn(c.learnedAt, learnedLapseYears);
            EXPECT_EQ(search.reaches(c.premium, need), c.inForce >= need);
        }
    }
}

TEST(InForceSearch, LearnsOnlyFromLapseYearsOfItsTrials) {
    const MortalityCurve curve = risingRates(30);
    const ScenarioSet set = scenarios();
    const std::vector<std::uint32_t> years = monotoneYears(set);
    InForceSearch search(curve, set, years, PolicyTerms{100000.0, 0.0, 500.0}, 4);
    for (const std::size_t trials : {std::size_t{0}, std::size_t{202}, std::size_t{204}})
        expectThrowWithMessage<std::invalid_argument>(
            [&] { search.learn(100.0, std::vector<int>(trials, 0)); },
            "lapse years do not match the trials");
}

// A trial's monotone years end at its first return that is -100% or below, or not finite.
TEST(InForceSearch, MonotoneYearsEndAtTheFirstReturnThatCanEndTheAccount) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> returns;
        std::uint32_t years;
    };
    const Case cases[] = {
        {{0.05, -0.99999, 0.3, 0.0}, 4}, {{-1.0, 0.05, 0.05, 0.05}, 0},
        {{0.05, -1.3, 0.05, 0.05}, 1},   {{0.05, 0.05, kNan, -1.0}, 2},
        {{0.05, 0.05, 0.05, inf}, 3},    {{0.05, -inf, 0.05, 0.05}, 1},
        {{-0.0, 0.05, 0.05, -1.0}, 3},
    };
    ScenarioSet set(std::size(cases), 4);
    for (std::size_t t = 0; t < std::size(cases); ++t)
        std::copy(cases[t].returns.begin(), cases[t].returns.end(),
                  set.returns.begin() + static_cast<std::ptrdiff_t>(t * set.years));
    const std::vector<std::uint32_t> years = monotoneYears(set);
    ASSERT_EQ(years.size(), std::size(cases));
    for (std::size_t t = 0; t < std::size(cases); ++t)
        EXPECT_EQ(years[t], cases[t].years) << "trial " << t;
    EXPECT_EQ(monotoneYears(ScenarioSet(3, 0)), std::vector<std::uint32_t>(3, 0));
}

TEST(InForceSearch, RefusesMonotoneYearsOfOtherTrials) {
    const MortalityCurve curve = risingRates(5);
    const ScenarioSet set(3, 5);
    for (const std::size_t trials : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
        const std::vector<std::uint32_t> years(trials, 5);
        expectThrowWithMessage<std::invalid_argument>(
            [&] {
                InForceSearch(curve, set, years, PolicyTerms{1000.0, 10.0, 0.0}, 2);
            },
            "monotone years do not match the trials");
    }
}

TEST(InForceSearch, ChecksAsCountInForceDoesAndInItsOrder) {
    const MortalityCurve curve = risingRates(5);
    const ScenarioSet set(3, 5);
    const std::vector<std::uint32_t> years = monotoneYears(set);
    struct Case {
        PolicyTerms terms;
        int policyYear;
        const char* message;
    };
    const Case cases[] = {
        {{-1, 10, 0}, 0, "face amount must be finite and non-negative"},
        {{1000, -10, 0}, 9, "premium must be finite and non-negative"},
        {{1000, kNan, 0}, 1, "premium must be finite and non-negative"},
        {{1000, 10, -1}, 1, "initial account value must be finite and non-negative"},
        {{1000, 10, 0}, 0, "policy year is 1-based"},
        {{1000, 10, 0}, 6, "policy year is beyond the projection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        InForceSearch search(curve, set, years, c.terms, c.policyYear);
        expectThrowWithMessage<std::invalid_argument>(
            [&] { search.reaches(c.terms.annualPremium, 1); }, c.message);
        expectThrowWithMessage<std::invalid_argument>(
            [&] { countInForce(curve, set, c.terms, c.policyYear, 1); }, c.message);
    }
}

} // namespace
