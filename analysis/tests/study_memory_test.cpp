#include "analysis/study_memory.h"

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kivo::analysis {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The example project's Valuation in shape only: 18 points of three product codes under three
// scenarios of `trials` trials and 50 years, so 54 pairs (rows with their own bands) adding to
// 12 batch keys. The scenario sets declare their trials without holding a single return: the
// estimate must judge a study it could never hold.
StudyInputs valuationShape(int trials, int threads) {
    StudyInputs inputs;
    inputs.projectionYears = 50;
    inputs.trials = trials;
    inputs.threads = threads;
    const int codes[] = {101, 102, 201};
    for (int point = 0; point < 18; ++point) {
        StudyPoint studyPoint;
        studyPoint.modelPoint.spCode = codes[point % 3];
        inputs.points.append(studyPoint);
    }
    for (int scenario = 0; scenario < 3; ++scenario) {
        ResolvedScenario resolved;
        resolved.returns.trials = static_cast<std::size_t>(trials);
        resolved.returns.years = 50;
        inputs.scenarios.append(resolved);
    }
    return inputs;
}

// Needs: 200 MiB for the program, 8 bytes per return, 12 keys of trials x 50 years x 2 cells of
// 8 bytes, and the larger of the pairs in hand (per worker: 104 bytes a trial and both paths of
// 50 years) and a quarter of the sums for writing them.
TEST(StudyMemory, AStudyBeyondTheMachineIsRefusedWithBothFigures) {
    const struct {
        const char* name;
        int trials;
        int threads;
        std::uint64_t physical;
        QString refusal;
    } cases[] = {
        // 0.2 + 1.2 + 9.6 + 8 x 0.904 = 18.24 GB (10^9 bytes), 17.0 GB of 2^30 bytes.
        {"a million trials on 8 threads", 1000000, 8, 16 * kGiB,
         "This study needs about 17.0 GB of memory; this machine has 16.0 GB."},
        // 0.2 + 1.2 + 9.6 + 2.4 = 13.41 GB: one worker holds one pair.
        {"a million trials on 1 thread", 1000000, 1, 16 * kGiB, ""},
        // 0.2 + 0.12 + 0.96 + 8 x 0.0904 = 2.01 GB.
        {"100,000 trials on a small machine", 100000, 8, 1 * kGiB,
         "This study needs about 1.9 GB of memory; this machine has 1.0 GB."},
        {"100,000 trials", 100000, 8, 16 * kGiB, ""},
        {"a machine that does not tell its memory", 1000000, 8, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StudyInputs inputs = valuationShape(c.trials, c.threads);
        EXPECT_EQ(studyMemoryRefusal(inputs, 0, 54, c.physical), c.refusal);
    }
}

// A grid worker's range holds only the sums of the keys its pairs add to.
TEST(StudyMemory, ARangeNeedsTheSumsOfItsOwnKeysOnly) {
    const StudyInputs inputs = valuationShape(1000000, 8);
    EXPECT_EQ(studyMemoryRefusal(inputs, 0, 18, 16 * kGiB), QString());
    EXPECT_EQ(studyMemoryNeed(inputs, 0, 54) - studyMemoryNeed(inputs, 0, 18),
              8 * 2 * 1000000ull * 50 * 8);
    EXPECT_EQ(studyMemoryNeed(inputs, -5, 1000), studyMemoryNeed(inputs, 0, 54));
}

TEST(StudyMemory, ThisMachineTellsItsMemory) {
    EXPECT_GT(physicalMemory(), 0u);
}

} // namespace
} // namespace kivo::analysis
