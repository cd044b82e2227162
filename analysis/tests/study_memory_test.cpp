#include "analysis/study_memory.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kivo::analysis {
namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kProgram = 200 * kMiB;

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

// One block of a million trials: 2 cells of 8 bytes for each of 50 years.
constexpr std::uint64_t kBlock = 2 * 1000000ull * 50 * 8;
constexpr std::uint64_t kReturns = 3 * 1000000ull * 50 * 8;
// A pair in hand: 104 bytes a trial and both its paths of 50 years.
constexpr std::uint64_t kPair = 1000000ull * 104 + kBlock;
// What the writing thread's allocator keeps of the row groups it let go of: the four copies of
// the 16,384 rows of a row group, each of 50 years of two cells, below its arena's 64 MiB.
constexpr std::uint64_t kKeptRowGroups = 4 * 16384 * 50 * 2 * 8;
// Beside the sums of `keys` keys while their chunk files are written: a quarter of the sums, a
// record of 48 bytes for each of their rows, a row group four times, and what the allocator kept
// of the row groups.
constexpr std::uint64_t writing(std::uint64_t keys) {
    return keys * kBlock / 4 + keys * 1000000 * 48 + 2 * kKeptRowGroups;
}

// The figures of each part, for a million trials: a range's sums are the blocks of its keys,
// each scenario's total among them also when the range starts inside the scenario.
TEST(StudyMemory, ARangeHoldsTheBlocksOfItsOwnKeysAndItsPairsOrItsWriting) {
    const struct {
        const char* name;
        int threads;
        std::int64_t first;
        std::int64_t end;
        std::uint64_t need;
    } cases[] = {
        // 4 keys, whose writing outweighs a pair in hand with its trials' state.
        {"the first scenario on 1 thread", 1, 0, 18, kProgram + kReturns + 4 * kBlock + writing(4)},
        // Starting inside the scenario brings its total all the same...
        {"a range starting inside a scenario", 1, 1, 18,
         kProgram + kReturns + 4 * kBlock + writing(4)},
        // ... and its largest pair. On 8 threads its 17 pairs are cut into 4 slices each: two
        // pairs being sliced and four starting or drawing bands.
        {"a range starting inside a scenario on 8 threads", 8, 1, 18,
         kProgram + kReturns + 4 * kBlock + 6 * kPair},
        // 2 keys, whose writing a pair outweighs.
        {"one pair", 1, 3, 4, kProgram + kReturns + 2 * kBlock + kPair},
        // 12 keys: writing them outweighs one pair in hand, but not eight on 8 threads (cut into
        // 2 slices each, four pairs being sliced and four starting or drawing bands).
        {"all pairs on 1 thread", 1, 0, 54, kProgram + kReturns + 12 * kBlock + writing(12)},
        {"all pairs on 8 threads", 8, 0, 54, kProgram + kReturns + 12 * kBlock + 8 * kPair},
        // Crossing into a scenario meets its total and the codes it reaches: 5 keys, whose
        // writing outweighs a pair.
        {"pairs 17 to 20", 1, 17, 20, kProgram + kReturns + 5 * kBlock + writing(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(studyMemoryNeed(valuationShape(1000000, c.threads), c.first, c.end), c.need);
    }
    const StudyInputs inputs = valuationShape(1000000, 8);
    EXPECT_EQ(studyMemoryNeed(inputs, -5, 1000), studyMemoryNeed(inputs, 0, 54));
    // Sent as a message, a range's sums are held until the message is whole: one pair's two
    // blocks beside the message, which outweigh the pair in hand.
    const StudyInputs onePair = valuationShape(1000000, 1);
    EXPECT_EQ(studyMemoryNeed(onePair, 3, 4, ResultForm::Message),
              kProgram + kReturns + 2 * kBlock + chunkFileBytes(onePair, 3, 4) +
                  2 * kResultSendWindow);

    // Of a thousand trials, the writer's row group holds the cells of all 12,000 rows of 50 years
    // (fewer than the 16,384 it puts in one) four times, as taken, as values and as pages before
    // and after compression, beside a quarter of the sums and a record of each row, and its
    // allocator may keep all of the row group once let go of.
    const std::uint64_t sums = 12 * 2 * 1000 * 50 * 8;
    EXPECT_EQ(studyMemoryNeed(valuationShape(1000, 1), 0, 54), kProgram + kReturns / 1000 + sums +
                                                                   sums / 4 + 12000 * 48 +
                                                                   2 * 4 * 12000 * 2 * 50 * 8);
}

// Pairs of few trials are taken whole, one by each worker; a pair keeps paths only as long as
// its life's rates run after the years it has been in force.
TEST(StudyMemory, EveryWorkerHoldsAPairTakenWholeWithPathsAsLongAsItsLife) {
    const auto pair = [](std::uint64_t trials, std::uint64_t years) {
        return trials * 104 + 2 * trials * years * 8;
    };
    const auto fixed = [](std::uint64_t trials) {
        return kProgram + 3 * trials * 50 * 8 + 12 * 2 * trials * 50 * 8;
    };
    // 8,000 trials a pair are too few to slice; the eight in hand are less than the writing of
    // the 96,000 rows of sums, a row group of them kept by the allocator after it.
    EXPECT_EQ(localRunMemoryNeed(valuationShape(8000, 8)),
              fixed(8000) + std::max(8 * pair(8000, 50),
                                     12 * 2 * 8000 * 50 * 8 / 4 + 96000 * 48 + 2 * kKeptRowGroups));

    const struct {
        const char* name;
        std::size_t rates;
        int monthsInForce;
        std::uint64_t years;
    } cases[] = {
        {"rates beyond the projection", 80, 0, 50},
        {"rates ending within it", 30, 0, 30},
        {"rates ending within it after ten years in force", 30, 120, 20},
        {"rates ending before the years in force", 8, 120, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudyInputs inputs = valuationShape(1000000, 8);
        MortalityTableData table;
        table.rates[MortalityTableData::key(QStringLiteral("F"), QString(), 40)] =
            std::vector<double>(c.rates, 0.01);
        inputs.mortality.insert(QStringLiteral("Short"), table);
        for (ResolvedScenario& scenario : inputs.scenarios)
            scenario.baseTable = QStringLiteral("Short");
        for (StudyPoint& point : inputs.points) {
            point.modelPoint.sex = QStringLiteral("F");
            point.modelPoint.smokerStat = QStringLiteral("N");
            point.modelPoint.ageAtEntry = 40;
            point.modelPoint.durationIfM = c.monthsInForce;
        }
        // Eight pairs in hand, or the writing (a quarter of the 12 blocks) where they are less.
        EXPECT_EQ(localRunMemoryNeed(inputs),
                  fixed(1000000) + std::max(8 * pair(1000000, c.years), writing(12)));
    }
}

// The studio's own figures: locally it computes every pair and writes them, sending nothing;
// leading a grid it holds the total of every key and one task's result as it is added, whatever
// the workers' threads.
TEST(StudyMemory, TheStudioNeedsWhatItsRoleHolds) {
    EXPECT_EQ(localRunMemoryNeed(valuationShape(1000000, 1)),
              kProgram + kReturns + 12 * kBlock + writing(12));
    EXPECT_EQ(localRunMemoryNeed(valuationShape(1000000, 8)),
              kProgram + kReturns + 12 * kBlock + 8 * kPair);
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const StudyInputs inputs = valuationShape(1000000, threads);
        // Of the tasks of 7 pairs, [14, 21) crosses into the second scenario: two totals and six
        // codes. Results are read one at a time, and the other workers' links hold what they took
        // in before they waited.
        const std::uint64_t base = kProgram + kReturns + 12 * kBlock;
        const auto links = [](std::int64_t workers) {
            return std::uint64_t(workers - 1) * 2 * kResultReadWindow;
        };
        // Keeping chunk files, a result is read back from them with one and a half times its
        // sums beside them; those that wait for the ranges before them wait in their files.
        EXPECT_EQ(gridControllerMemoryNeed(inputs, 7, 1, true), base + 8 * kBlock * 20 / 8);
        for (const std::int64_t workers : {2, 5, 20}) {
            SCOPED_TRACE(workers);
            EXPECT_EQ(gridControllerMemoryNeed(inputs, 7, workers, true),
                      base + 8 * kBlock * 20 / 8 + links(workers));
        }
        // One pair a task: its scenario's total and its code.
        EXPECT_EQ(gridControllerMemoryNeed(inputs, 1, 1, true), base + 2 * kBlock * 20 / 8);
        // Without, a result is added straight from its message, and where there are other
        // workers one more is held while it waits.
        const std::uint64_t largest = chunkFileBytes(inputs, 14, 21);
        EXPECT_EQ(gridControllerMemoryNeed(inputs, 7, 1, false), base + largest);
        for (const std::int64_t workers : {2, 5, 20}) {
            SCOPED_TRACE(workers);
            EXPECT_EQ(gridControllerMemoryNeed(inputs, 7, workers, false),
                      base + 2 * largest + links(workers));
        }
    }
}

// A chunk's files at worst: every cell's 8 bytes and a spare byte for 512 of them, 24 bytes a row
// of the sums file, and a pair's row of 1 KiB beside its texts and the 9 bytes of each double of
// its lists (in force by year, and ten bands of rows with bands of their own), and a MiB for each
// file's metadata. A worker sends them once it has let go of the sums, so they outweigh its
// computing only where the cells are few beside their rows: a projection of one year.
TEST(StudyMemory, AChunksFilesAreCountedAtWorstAndSentWithoutTheSums) {
    const StudyInputs inputs = valuationShape(1000000, 1);
    const std::uint64_t rows = 4 * 1000000ull * 24;
    EXPECT_EQ(chunkFileBytes(inputs, 0, 18),
              4 * kBlock + 4 * kBlock / 512 + rows + 18 * (1024 + 11 * 50 * 9) + 2 * kMiB);
    StudyInputs oneYear = valuationShape(1000000, 1);
    oneYear.projectionYears = 1;
    oneYear.points[0].product = QStringLiteral("Épargne");
    oneYear.points[0].modelPoint.polNumber = QStringLiteral("P-1");
    oneYear.scenarios[0].stresses = QStringList{QStringLiteral("x1.1")};
    const std::uint64_t block = 2 * 1000000ull * 8;
    const std::uint64_t files =
        2 * block + 2 * block / 512 + 2 * 1000000ull * 24 + 1024 + 3 * 14 + 11 * 9 + 2 * kMiB;
    EXPECT_EQ(chunkFileBytes(oneYear, 0, 1), files);
    EXPECT_EQ(studyMemoryNeed(oneYear, 0, 1),
              kProgram + kReturns + 2 * block + 1000000ull * 104 + block);
    // A thousand trials of one year: the pairs and their sums are small beside their rows, the
    // files' metadata and the part of them handed to the connection.
    StudyInputs few = valuationShape(1000, 1);
    few.projectionYears = 1;
    EXPECT_EQ(studyMemoryNeed(few, 0, 54),
              kProgram + kReturns / 1000 + chunkFileBytes(few, 0, 54) + 2 * kResultSendWindow);
}

TEST(StudyMemory, ARefusalNamesBothFiguresInGibibytes) {
    EXPECT_EQ(studyMemoryRefusal(18 * kGiB + kGiB / 4, 16 * kGiB),
              "This study needs about 18.3 GiB of memory; this machine has 16.0 GiB.");
    EXPECT_EQ(studyMemoryRefusal(16 * kGiB, 16 * kGiB), QString());
    EXPECT_EQ(studyMemoryRefusal(18 * kGiB, 0), QString()); // a machine that does not tell
}

// Two figures that read alike to a tenth of a GiB would refuse a study for needing what the
// machine has: they are named to a hundredth, the need rounded up and the room down.
TEST(StudyMemory, ARefusalsTwoFiguresDifferWhenTheNeedExceedsTheRoom) {
    const struct {
        std::uint64_t need;
        std::uint64_t room;
        const char* figures;
    } cases[] = {
        {kGiB / 2 + kMiB, kGiB / 2, "0.51 GiB of memory; this machine has 0.50 GiB."},
        {kGiB / 2 + 1, kGiB / 2 - 1, "0.51 GiB of memory; this machine has 0.49 GiB."},
        {kGiB + 30 * kMiB, kGiB + 10 * kMiB, "1.03 GiB of memory; this machine has 1.00 GiB."},
        {16 * kGiB + 40 * kMiB, 16 * kGiB, "16.04 GiB of memory; this machine has 16.00 GiB."},
        // Figures that differ at a tenth stay at a tenth.
        {kGiB + 100 * kMiB, kGiB, "1.1 GiB of memory; this machine has 1.0 GiB."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figures);
        EXPECT_EQ(studyMemoryRefusal(c.need, c.room),
                  QStringLiteral("This study needs about ") + QLatin1String(c.figures));
    }
}

// A control group file system laid out as `files` (path under the root -> content).
QString cgroupTree(const QTemporaryDir& dir, const QMap<QString, QByteArray>& files) {
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = dir.filePath(file.key());
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.value());
    }
    return dir.path();
}

TEST(StudyMemory, TheControlGroupsLimitIsReadFromItsFiles) {
    const struct {
        const char* name;
        QMap<QString, QByteArray> files;
        QByteArray self;
        std::uint64_t limit;
    } cases[] = {
        {"version 2", {{"app/job/memory.max", "2147483648\n"}}, "0::/app/job\n", 2 * kGiB},
        // The group above holds the tighter limit.
        {"version 2 under a tighter parent",
         {{"app/job/memory.max", "max\n"}, {"app/memory.max", "1073741824\n"}},
         "0::/app/job\n",
         kGiB},
        {"version 2 without a limit", {{"app/memory.max", "max\n"}}, "0::/app\n", 0},
        // Inside a container the group's own files are at the root.
        {"version 2 in a container",
         {{"memory.max", "536870912\n"}},
         "0::/docker/abc\n",
         512 * kMiB},
        {"version 1",
         {{"memory/app/memory.limit_in_bytes", "3221225472\n"}},
         "12:pids:/app\n4:cpu,memory:/app\n",
         3 * kGiB},
        {"version 1 without a limit",
         {{"memory/app/memory.limit_in_bytes", "9223372036854771712\n"}},
         "4:memory:/app\n",
         0},
        {"no group named", {{"memory.max", "1073741824\n"}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        EXPECT_EQ(cgroupMemoryLimit(cgroupTree(dir, c.files), c.self), c.limit);
    }
}

// What a process maps beside what it holds: idle, and each thread's stack and arena, the
// study's and four of the process's own. The mappings its threads left after a task are among
// those counted already: the room stays what it was before the first task.
TEST(StudyMemory, TheRoomUnderAnAddressSpaceLimitIsTheSameBeforeATaskAndAfterIt) {
    constexpr std::uint64_t kLimit = 4 * kGiB;
    constexpr std::uint64_t kIdle = 90 * kMiB;
    constexpr std::uint64_t kStack = 8 * kMiB;
    // Two study threads and four more, each with its stack and an arena of 64 MiB.
    constexpr std::uint64_t kThreads = 6 * (kStack + 64 * kMiB);
    const struct {
        const char* name;
        std::uint64_t limit;
        MappedBeside beside;
        std::uint64_t room;
    } cases[] = {
        {"before the first task", kLimit, {kIdle, kIdle, 2, kStack}, kLimit - kIdle - kThreads},
        {"after a task, its arenas mapped",
         kLimit,
         {kIdle, kIdle + 6 * 64 * kMiB, 2, kStack},
         kLimit - kIdle - kThreads},
        {"beside more than the threads map",
         kLimit,
         {kIdle, kIdle + kGiB, 2, kStack},
         kLimit - kIdle - kGiB},
        {"on eight threads",
         kLimit,
         {kIdle, kIdle, 8, kStack},
         kLimit - kIdle - 12 * (kStack + 64 * kMiB)},
        {"without a limit", 0, {kIdle, kIdle, 2, kStack}, 0},
        {"a limit that leaves nothing", kIdle, {kIdle, kIdle, 2, kStack}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addressSpaceRoom(c.limit, c.beside), c.room);
    }
}

TEST(StudyMemory, ThisMachineTellsItsMemory) {
    EXPECT_GT(machineMemory(0), 0u);
}

} // namespace
} // namespace kivo::analysis
