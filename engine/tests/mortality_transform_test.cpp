/*
 * Checks the adjustments applied to a mortality curve and the short texts that describe them.
 * applyTransforms takes a curve and a list, checks the arguments, works through the rates and
 * returns a new curve with the same issue age. Results are clamped to [0, 1] once, after the whole
 * list, and then pass through the curve's own constructor. The tables pair each input with an
 * exact result or message.
 */
#include "engine/mortality_transform.h"

#include "engine/tests/support/expect_message.h"
#include "engine/tests/support/special_values.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace kivo::engine;
using kivo::engine::testing::expectThrowWithMessage;
using kivo::engine::testing::kInf;
using kivo::engine::testing::kNan;

namespace {

TEST(MortalityTransform, RefusesBadArguments) {
    struct Case {
        MortalityTransform transform;
        const char* message;
    };
    // NaN and infinity get the "finite" message, not the one for negative values. An improvement
    // of exactly 1.0 is already refused. The list {2, -3} shows that a valid first policy year
    // does not end the check.
    const Case cases[] = {
        {LevelMultiplier{-0.5}, "level multiplier must not be negative"},
        {LevelMultiplier{kNan}, "level multiplier must be finite"},
        {AgeBandMultiplier{60, 70, -1.0}, "age-band multiplier must not be negative"},
        {AgeBandMultiplier{60, 70, kInf}, "age-band multiplier must be finite"},
        {AgeBandMultiplier{70, 60, 2.0}, "age band upper bound is below lower bound"},
        {Catastrophe{kNan, {1}}, "catastrophe add-on must be finite"},
        {Catastrophe{1.0, {0}}, "catastrophe policy years are 1-based"},
        {Catastrophe{1.0, {2, -3}}, "catastrophe policy years are 1-based"},
        {Improvement{kInf, 1}, "improvement rate must be finite"},
        {Improvement{1.0, 1}, "improvement rate must be below 100%"},
    };
    const MortalityCurve curve(58, {0.1, 0.1, 0.1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrowWithMessage<std::invalid_argument>(
            [&] {
                // The bad transform stands second, behind a valid one, so checking only the head
                // of the list would fail here.
                applyTransforms(curve, {LevelMultiplier{2.0}, c.transform});
            },
            c.message);
    }
}

TEST(MortalityTransform, EffectsOnRates) {
    struct Case {
        const char* name;
        MortalityCurve curve;
        std::vector<MortalityTransform> transforms;
        std::vector<double> expected;
    };
    // Age bands include both ends: from issue age 58, age 60 is policy year 3. Catastrophe add-ons
    // are per mille, so -5 takes 0.005 from 0.002 and the result floors at 0. Improvement by 0.5
    // multiplies by 0.5 to the power of year minus start year, which leaves the start year itself
    // unchanged. In the last case 0.5 x 4 x 0.25 gives 0.5, where a clamp after the first factor
    // would give 0.25.
    const Case cases[] = {
        {"no transforms", MortalityCurve(40, {0.1, 0.2}), {}, {0.1, 0.2}},
        {"level", MortalityCurve(40, {0.125, 0.25}), {LevelMultiplier{2.0}}, {0.25, 0.5}},
        {"level clamps at 1", MortalityCurve(40, {0.5}), {LevelMultiplier{3.0}}, {1.0}},
        {"age band 60-60 from issue age 58",
         MortalityCurve(58, {0.1, 0.1, 0.125, 0.1}),
         {AgeBandMultiplier{60, 60, 2.0}},
         {0.1, 0.1, 0.25, 0.1}},
        {"repeated catastrophe year adds twice",
         MortalityCurve(40, {0.001, 0.001}),
         {Catastrophe{1.0, {2, 2}}},
         {0.001, 0.001 + 0.001 + 0.001}},
        {"catastrophe beyond the curve",
         MortalityCurve(40, {0.001}),
         {Catastrophe{1.0, {5}}},
         {0.001}},
        {"negative catastrophe floors at 0",
         MortalityCurve(40, {0.002}),
         {Catastrophe{-5.0, {1}}},
         {0.0}},
        {"improvement from year 1",
         MortalityCurve(40, {0.1, 0.1, 0.1}),
         {Improvement{0.5, 1}},
         {0.1, 0.05, 0.025}},
        {"improvement from year 0",
         MortalityCurve(40, {0.1, 0.1}),
         {Improvement{0.5, 0}},
         {0.05, 0.025}},
        {"transforms apply in list order",
         MortalityCurve(40, {0.5}),
         {LevelMultiplier{4.0}, LevelMultiplier{0.25}},
         {0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MortalityCurve result = applyTransforms(c.curve, c.transforms);
        EXPECT_EQ(result.issueAge(), c.curve.issueAge());
        EXPECT_EQ(result.q(), c.expected);
    }
}

TEST(MortalityTransform, ClampThenConstructorChecks) {
    // Multiplying in list order, the second factor cannot undo the first one's clamp: the clamp
    // comes only after all transforms.
    EXPECT_EQ(applyTransforms(MortalityCurve(40, {0.5}), {LevelMultiplier{4.0}}).q()[0], 1.0);
    // An improvement that grows without bound turns 0 x inf into NaN in year 2, which the
    // constructor refuses (the sign of that NaN, and so its text, depends on the processor).
    try {
        // The rate is finite and below 100%, so the argument checks let it through. In year 1 the
        // factor is about 1e300 and 0 stays 0; in year 2 its square overflows to infinity.
        applyTransforms(MortalityCurve(40, {0.0, 0.0}), {Improvement{-1e300, 0}});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        // rfind from position 0 tests for a prefix. Only the last three characters are compared
        // after it, so both "nan" and "-nan" pass.
        EXPECT_EQ(text.rfind("mortality rate in policy year 2 is outside [0, 1]: ", 0), 0u);
        EXPECT_EQ(text.substr(text.size() - 3), "nan");
    }
}

TEST(MortalityTransform, DescribeTexts) {
    struct Case {
        MortalityTransform transform;
        const char* text;
    };
    // Numbers keep four significant digits, so 1.23456 reads 1.235. Describing does not validate:
    // a multiplier of -1 still gets a text, although applyTransforms refuses negative ones.
    // Without policy years the text ends in a space.
    const Case cases[] = {
        {LevelMultiplier{1.25}, "x1.25 all ages"},
        {AgeBandMultiplier{60, 69, 1.5}, "x1.5 ages 60-69"},
        {Catastrophe{2.0, {1, 3}}, "+2 per mille in year(s) 1,3"},
        {Catastrophe{-0.5, {}}, "-0.5 per mille in year(s) "},
        {Improvement{0.01, 5}, "1% p.a. improvement from year 5"},
        {LevelMultiplier{1.23456}, "x1.235 all ages"},
        {LevelMultiplier{-1.0}, "x-1 all ages"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(c.transform), c.text);
}

TEST(MortalityTransform, DescribeCutsLongTextsAt159Characters) {
    // Uncut, the text would have 24 characters before the years and 499 for a hundred times "1000"
    // with commas, 523 in all.
    const std::string text = describe(Catastrophe{1.0, std::vector<int>(100, 1000)});
    EXPECT_EQ(text.size(), 159u);
    EXPECT_EQ(text.substr(0, 27), "+1 per mille in year(s) 100");
}

} // namespace
