/*
 * Checks simulateSolvency against a case worked out by hand, against the step-by-step reference
 * simulation, against simulateAdequacy, and on small inputs whose result can be derived directly.
 * The charge curve drives the account and so the lapses; the experience curve, scaled by a random
 * factor per trial, drives survival, the benefit probability and, through its difference from the
 * charges, the margin. Paths are stored trial after trial, one value per year of the horizon.
 * Comparisons are mostly exact, so a reordered sum or a different rounding in the kernels shows up
 * here.
 */
#include "engine/solvency.h"

#include "engine/consistent_math.h"
#include "engine/normal_quantile.h"
#include "engine/philox.h"
#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/reference_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::bitsOf;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::referenceSolvency;

namespace {

// Two trials over three years, every value exact in binary. Charges 0.5 each year, experience
// 0.25, face 100, premium 10, account 30.
//   Trial 0, returns {0.5, 1, 1}: the account is (40 x 1.5 - 50) / 0.5 = 20, then 20, 20.
//     Margin: 0.25 x 80 = 20; + 0.75 x 0.25 x 80 = 35; + 0.5625 x 0.25 x 80 = 46.25.
//     Benefit: 0.25 + 0.1875 + 0.140625.
//   Trial 1, returns {0.5, 1, 0}: 20, 20, then (30 - 50) / 0.5 = -40 lapses in year 3.
//     Margin 20, 35, then kept at 35; benefit 0.25 + 0.1875, year 3 not counted.
struct GoldenCase {
    MortalityCurve charges{60, {0.5, 0.5, 0.5}};
    MortalityCurve experience{60, {0.25, 0.25, 0.25}};
    // The trials share their first two returns and part only in year 3, so every difference
    // between their results comes from that one return.
    ScenarioSet scenarios = ScenarioSet::fromTrials({{0.5, 1.0, 1.0}, {0.5, 1.0, 0.0}});
    PolicyTerms terms{100, 10, 30};
};

TEST(SimulateSolvency, GoldenTwoTrialsThreeYears) {
    const GoldenCase golden;
    const SolvencyResult result = simulateSolvency(golden.charges, golden.experience,
                                                   golden.scenarios, golden.terms, {}, true, true);
    // The lapse year holds 0, not the computed -40, while the margin path repeats its last value,
    // 35.
    EXPECT_EQ(result.fundPaths, (std::vector<double>{20, 20, 20, 20, 20, 0}));
    EXPECT_EQ(result.marginPaths, (std::vector<double>{20, 35, 46.25, 20, 35, 35}));
    // Each trial adds up its own benefit, and the result is the mean over all trials, lapsed ones
    // included: (0.578125 + 0.4375) / 2 = 0.5078125.
    EXPECT_EQ(result.probabilityBenefitPaid, (0.578125 + 0.4375) / 2);
    EXPECT_EQ(result.adequacy.lapses, (std::vector<int>{0, 0, 1}));
    // In-force counts are taken after the lapses of the same year, so the lapse in year 3 already
    // lowers the third entry to 1.
    EXPECT_EQ(result.adequacy.inForce, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(result.adequacy.firstLapseYear, 3);

    // Two trials: each percentile is low + p x (high - low).
    EXPECT_EQ(result.fundBand.p50, (std::vector<double>{20, 20, 10}));
    // In year 3 the accounts are 0 and 20, so p25 is 0 + 0.25 x 20 = 5.
    EXPECT_EQ(result.fundBand.p25, (std::vector<double>{20, 20, 5}));
    // 0.95 and 0.05 have no exact binary form, unlike 0.25, 0.5 and 0.75, hence the comparison
    // within a few units in the last place.
    EXPECT_DOUBLE_EQ(result.fundBand.p95[2], 19.0);
    EXPECT_EQ(result.marginBand.p50, (std::vector<double>{20, 35, 40.625}));
    // The year 3 margins are 35 and 46.25, so p75 is 35 + 0.75 x 11.25 = 43.4375.
    EXPECT_EQ(result.marginBand.p75, (std::vector<double>{20, 35, 43.4375}));
    EXPECT_DOUBLE_EQ(result.marginBand.p05[2], 35.5625);
}

TEST(SimulateSolvency, AgreesBitForBitWithThePlainSimulation) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<double> history{0.14, -0.22, 0.05, 0.33, -0.11, 0.02, -0.38, 0.09};
    // Bootstrap histories are not checked, so the kernels also meet these returns.
    const std::vector<double> unchecked{
        0.14, -0.22, kInf, 0.33, -1.5, 0.02, -0.38, std::numeric_limits<double>::quiet_NaN(),
        0.09, 1e308};
    // The charge curve has 45 rates and the experience curve 50. The charge curve is thus the
    // shorter one and cuts the cases of 50 and 60 years to a horizon of 45.
    std::vector<double> charges(45);
    std::vector<double> experience(50);
    for (std::size_t k = 0; k < experience.size(); ++k) {
        experience[k] = std::min(0.0008 * std::exp(0.09 * static_cast<double>(k)), 0.97);
        if (k < charges.size())
            charges[k] = std::min(1.15 * experience[k], 0.99);
    }
    struct Case {
        std::size_t trials;
        std::size_t years;
        PolicyTerms terms;
        ComorbidityUncertainty comorbidity;
        bool someLapse;
        bool someStay;
        const std::vector<double>* history;
    };
    // The rows vary the trial count, the horizon, the spread (0 in the row of 64 trials) and the
    // history. someLapse and someStay state what each row is meant to cover.
    const Case cases[] = {
        {1003, 40, {100000, 1800, 3000}, {0.35, 99, 12345}, true, true, &history},
        {7, 60, {100000, 1800, 3000}, {0.1, 1, 2}, true, true, &history},
        // One trial past the last full block of lanes runs alone.
        {33, 50, {100000, 1800, 3000}, {0.3, 2, 3}, true, true, &history},
        {64, 45, {50000, 5000, 0}, {0.0, 1, 2}, false, true, &history},
        // Every trial lapses in year 1.
        {17, 30, {1000, 0, 0}, {1.5, 4, 4}, true, false, &history},
        {333, 12, {100000, 1800, 3000}, {0.2, 5, 6}, true, true, &unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trials);
        const ScenarioSet set = ScenarioSet::bootstrap(*c.history, c.trials, c.years, 31, 0.0, 0);
        const MortalityCurve chargeCurve(55, charges);
        const MortalityCurve experienceCurve(55, experience);
        const SolvencyResult expected =
            referenceSolvency(chargeCurve, experienceCurve, set, c.terms, c.comorbidity);
        // These two checks look at the reference, not at the kernels: they fail if changed inputs
        // stop producing the lapses or the survivors that the row is there for.
        EXPECT_EQ(expected.adequacy.firstLapseYear > 0, c.someLapse);
        EXPECT_EQ(expected.adequacy.inForce.back() > 0, c.someStay);
        const SolvencyResult result =
            simulateSolvency(chargeCurve, experienceCurve, set, c.terms, c.comorbidity, true, true);
        // Compared as bits: unchecked returns can put NaN into a band.
        EXPECT_EQ(result.adequacy, expected.adequacy);
        EXPECT_EQ(bitsOf({result.probabilityBenefitPaid}),
                  bitsOf({expected.probabilityBenefitPaid}));
        EXPECT_EQ(bitsOf(result.fundPaths), bitsOf(expected.fundPaths));
        EXPECT_EQ(bitsOf(result.marginPaths), bitsOf(expected.marginPaths));
        EXPECT_EQ(result.lapseYears, expected.lapseYears);
        // The blocks handed out as they are projected hold the same paths, trial after trial,
        // also when the paths are not kept.
        const std::size_t horizon = expected.adequacy.inForce.size();
        // Both buffers use the layout of the expected paths, so the blocks can be copied in and
        // compared as a whole.
        std::vector<double> fund(c.trials * horizon);
        std::vector<double> margin(c.trials * horizon);
        std::size_t next = 0;
        SolvencyResult lean;
        BandSelection bands;
        // This overload writes into a result and a band selection owned by the caller and hands
        // each block of paths to the callback. Both flags are off, so the callback is the only way
        // to see the paths here.
        simulateSolvency(chargeCurve, experienceCurve, set, c.terms, c.comorbidity, false, false,
                         lean, bands, [&](const PathBlock& block) {
                             // Blocks must arrive in trial order without gaps or overlap: each
                             // starts where the previous one ended.
                             EXPECT_EQ(block.first, next);
                             EXPECT_EQ(block.years, horizon);
                             next = block.first + block.count;
                             // Only the first count slots of a year are read, since a block may
                             // hold fewer trials than it has lanes.
                             for (std::size_t i = 0; i < block.count; ++i) {
                                 for (std::size_t j = 0; j < horizon; ++j) {
                                     // A block is stored year by year with one slot per lane, the
                                     // transpose of the result. With 8 lanes, year index 2 of slot
                                     // 3 is at 2 x 8 + 3 = 19; if the block starts at trial 16 and
                                     // the horizon is 40, it goes to cell 19 x 40 + 2 = 762.
                                     const std::size_t cell = (block.first + i) * horizon + j;
                                     fund[cell] = block.fund[j * block.lanes + i];
                                     margin[cell] = block.margin[j * block.lanes + i];
                                 }
                             }
                         });
        // A missing last block would pass the checks inside the callback; only the final count
        // reveals it.
        EXPECT_EQ(next, c.trials);
        EXPECT_EQ(bitsOf(fund), bitsOf(expected.fundPaths));
        EXPECT_EQ(bitsOf(margin), bitsOf(expected.marginPaths));
        EXPECT_TRUE(lean.fundPaths.empty());
        // Each level carries a pointer to its member of Band, so one loop compares the same
        // percentile in both structures.
        for (const BandLevel& level : kBandLevels) {
            SCOPED_TRACE(level.level);
            EXPECT_EQ(bitsOf(result.fundBand.*level.values),
                      bitsOf(expected.fundBand.*level.values));
            EXPECT_EQ(bitsOf(result.marginBand.*level.values),
                      bitsOf(expected.marginBand.*level.values));
        }
    }
}

TEST(SimulateSolvency, AdequacyEqualsTheOneThreadSimulation) {
    const std::vector<double> history{0.12, -0.25, 0.07, 0.31, -0.08, 0.02, -0.4};
    const ScenarioSet set = ScenarioSet::bootstrap(history, 257, 30, 3, 0.0, 0);
    std::vector<double> q(30);
    for (std::size_t k = 0; k < q.size(); ++k)
        q[k] = 0.003 * static_cast<double>(k + 1);
    const MortalityCurve curve(50, q);
    const PolicyTerms terms{100000, 1500, 2000};
    // The account runs on the charge curve alone, so a comorbidity spread of 0.2 must not move a
    // single lapse away from what simulateAdequacy finds.
    const SolvencyResult result =
        simulateSolvency(curve, curve, set, terms, {0.2, 77, 5}, false, false);
    EXPECT_EQ(result.adequacy, simulateAdequacy(curve, set, terms, 1));
    // Without any lapse, the equality above would compare only zeros and full counts.
    EXPECT_GT(result.adequacy.firstLapseYear, 0);
}

TEST(SimulateSolvency, OptionalOutputs) {
    const GoldenCase golden;
    const SolvencyResult full = simulateSolvency(golden.charges, golden.experience,
                                                 golden.scenarios, golden.terms, {}, true, true);
    const SolvencyResult lean = simulateSolvency(golden.charges, golden.experience,
                                                 golden.scenarios, golden.terms, {}, false, false);
    EXPECT_TRUE(lean.fundPaths.empty());
    EXPECT_TRUE(lean.marginPaths.empty());
    // With the bands switched off they must stay default-constructed, not be filled with zeros for
    // each year.
    EXPECT_EQ(lean.fundBand, Band{});
    EXPECT_EQ(lean.marginBand, Band{});
    EXPECT_EQ(lean.probabilityBenefitPaid, full.probabilityBenefitPaid);
    EXPECT_EQ(lean.adequacy, full.adequacy);

    // The two flags work independently: the bands must be the same whether or not the paths they
    // are computed from are handed back.
    const SolvencyResult bandsOnly = simulateSolvency(
        golden.charges, golden.experience, golden.scenarios, golden.terms, {}, false, true);
    EXPECT_TRUE(bandsOnly.fundPaths.empty());
    EXPECT_EQ(bandsOnly.fundBand, full.fundBand);
    EXPECT_EQ(bandsOnly.marginBand, full.marginBand);
}

TEST(SimulateSolvency, EqualCurvesWithoutUncertaintyHaveNoMargin) {
    const MortalityCurve curve(40, {0.01, 0.02, 0.03, 0.04});
    const ScenarioSet set =
        ScenarioSet::bootstrap(std::vector<double>{0.05, -0.02, 0.09}, 5, 4, 8, 0.0, 0);
    // A spread of 0 makes the factor exactly 1, so charge and experience rates cancel to 0 in each
    // year and the margin is exactly 0 in all 5 x 4 cells, whatever the account does.
    const SolvencyResult result =
        simulateSolvency(curve, curve, set, {50000, 800, 100}, {0.0, 1, 2}, true, false);
    EXPECT_EQ(result.marginPaths, std::vector<double>(20, 0.0));
}

TEST(SimulateSolvency, RefusesBadSpreadBeforeTheTerms) {
    const GoldenCase golden;
    const char* spreadMessage =
        "comorbidity uncertainty must be a non-negative finite standard deviation";
    for (const double logSd : {-0.1, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(logSd);
        expectThrowWithMessage<std::invalid_argument>(
            [&] {
                // The face amount of -1 is invalid as well, so the message shows that the spread
                // is checked first.
                simulateSolvency(golden.charges, golden.experience, golden.scenarios, {-1, 0, 0},
                                 {logSd, 0, 0}, true, true);
            },
            spreadMessage);
    }
    expectThrowWithMessage<std::invalid_argument>(
        [&] {
            // -0.0 is not less than 0 and counts as no spread, so the call gets as far as the
            // terms and the face amount is refused instead.
            simulateSolvency(golden.charges, golden.experience, golden.scenarios, {-1, 0, 0},
                             {-0.0, 0, 0}, true, true);
        },
        "face amount must be finite and non-negative");
}

TEST(SimulateSolvency, ExperienceShorterThanTheHorizon) {
    const GoldenCase golden;
    const MortalityCurve shortExperience(60, {0.25, 0.25});
    // The horizon of three years comes from the charges and the scenarios. An experience curve
    // with two rates does not shorten it; the call has to throw.
    EXPECT_THROW(simulateSolvency(golden.charges, shortExperience, golden.scenarios, golden.terms,
                                  {}, true, true),
                 std::out_of_range);
    // Without trials nothing is read.
    EXPECT_NO_THROW(simulateSolvency(golden.charges, shortExperience, ScenarioSet(0, 3),
                                     golden.terms, {}, true, true));
}

TEST(SimulateSolvency, ComorbidityFactorComesFromTheTrialsOwnBlock) {
    // One year, the account far above the face so the margin is 0 and only the benefit counts:
    // the benefit probability of trial t is then min(f_t x q, 1) exactly.
    const MortalityCurve charges(40, {0.01});
    const MortalityCurve experience(40, {0.01});
    // All returns are 0, so the account after the year is (1000 - 0.01 x 100) / 0.99, about 1009:
    // no trial lapses and nothing is at risk below the face of 100.
    const ScenarioSet set(3, 1);
    const ComorbidityUncertainty comorbidity{0.3, 0x1122334455667788ull, 0xABCDu};
    const SolvencyResult result =
        simulateSolvency(charges, experience, set, {100, 0, 1000}, comorbidity, false, false);
    double expected = 0.0;
    for (std::uint32_t t = 0; t < 3; ++t) {
        // The counter holds the trial and the stream, and the key is the seed with its low half
        // first. The third word is not 0, whereas bootstrap draws have 0 there, so the two uses
        // cannot meet on one counter even under the same seed.
        const double u = Philox4x32::uniform(
            Philox4x32::generate({t, 0xABCDu, 0x434F4D4Fu, 0u}, {0x55667788u, 0x11223344u}));
        // Survival at the start of year 1 is 1, hence the factor 1.0, and the sum runs in trial
        // order to round as the simulation does. The cap at 1 can be left out because f would have
        // to exceed 100 to reach it.
        expected = std::fma(1.0, consistent::exp(0.3 * normalQuantile(u)) * 0.01, expected);
    }
    EXPECT_EQ(result.probabilityBenefitPaid, expected / 3.0);

    // Another stream draws other factors; the same stream the same ones.
    ComorbidityUncertainty other = comorbidity;
    other.stream = 0xABCEu;
    EXPECT_NE(simulateSolvency(charges, experience, set, {100, 0, 1000}, other, false, false)
                  .probabilityBenefitPaid,
              result.probabilityBenefitPaid);
    EXPECT_EQ(simulateSolvency(charges, experience, set, {100, 0, 1000}, comorbidity, false, false)
                  .probabilityBenefitPaid,
              result.probabilityBenefitPaid);
}

TEST(SimulateSolvency, ExperienceRateIsCappedAtOne) {
    // A huge spread pushes some trials' factor far above 1; min(f q, 1) keeps the benefit
    // probability of one year at most 1 per trial.
    const MortalityCurve curve(40, {0.5});
    // The account ends at (1000 - 0.5 x 100) / 0.5 = 1900, so no trial lapses and each adds min(f
    // x 0.5, 1). With a spread of 50 a normal value of just 0.1 already gives f = e^5, about 148.
    const SolvencyResult result = simulateSolvency(curve, curve, ScenarioSet(64, 1), {100, 0, 1000},
                                                   {50.0, 9, 1}, false, false);
    EXPECT_LE(result.probabilityBenefitPaid, 1.0);
    EXPECT_GT(result.probabilityBenefitPaid, 0.0);
}

} // namespace
