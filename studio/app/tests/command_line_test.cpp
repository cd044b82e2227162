/*
 * Checks how command line texts become values, without starting an application or a window. Tests
 * of whole command lines go through Parsed, which puts a program name in front of the options and
 * expects the parse to succeed; the rules for sizes and sections are checked on the static
 * functions with tables of text and expected value. Several tables hold malformed input, because
 * most such values fall back to a number instead of being reported.
 */
#include "studio/app/command_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace kivo::studio {
namespace {

// A command line that parsed the options after the program name.
struct Parsed {
    // The first entry stands for the program name, which the parser skips. The check is an EXPECT
    // because a fatal assertion returns from its function, which a constructor does not allow;
    // after a failed parse the test therefore goes on.
    explicit Parsed(const QStringList& options) {
        EXPECT_TRUE(line.parse(QStringList{"kivo-studio"} + options))
            << line.errorText().toStdString();
    }
    CommandLine line;
};

TEST(CommandLineTest, ReadsTheProjectAndEveryOption) {
    // The second positional argument is there to show that project() takes the first and ignores
    // what follows.
    const Parsed parsed({"/p/project",
                         "ignored",
                         "--open",
                         "runs/A.runplan.json",
                         "--section",
                         "3",
                         "--screenshot",
                         "out.png",
                         "--size",
                         "800x600",
                         "--no-restore",
                         "--run",
                         "Plan:Config",
                         "--pipeline",
                         "Feed",
                         "--results-tab",
                         "2",
                         "--results-batch",
                         "1",
                         "--results-margin"});
    const CommandLine& commandLine = parsed.line;
    EXPECT_EQ(commandLine.project(), "/p/project");
    EXPECT_TRUE(commandLine.openGiven());
    EXPECT_EQ(commandLine.openPath(), "runs/A.runplan.json");
    // Sections count from 1 on the command line, so "3" becomes index 2; the results tab and batch
    // below are taken as they stand, counted from 0.
    EXPECT_EQ(commandLine.section(), 2);
    EXPECT_TRUE(commandLine.screenshotMode());
    EXPECT_EQ(commandLine.screenshotPath(), "out.png");
    EXPECT_EQ(commandLine.size(), QSize(800, 600));
    EXPECT_TRUE(commandLine.noRestore());
    EXPECT_TRUE(commandLine.runGiven());
    EXPECT_EQ(commandLine.runParts(), (QStringList{"Plan", "Config"}));
    EXPECT_TRUE(commandLine.pipelineGiven());
    EXPECT_EQ(commandLine.pipeline(), "Feed");
    EXPECT_EQ(commandLine.resultsTab(), 2);
    EXPECT_EQ(commandLine.resultsBatch(), 1);
    EXPECT_TRUE(commandLine.resultsMargin());
}

// Numbers that were not given come back as nullopt and not as 0, so the start-up code can leave
// the window as it is instead of choosing the first section, tab or batch.
TEST(CommandLineTest, NothingGivenMeansNoActions) {
    const Parsed parsed({});
    const CommandLine& commandLine = parsed.line;
    EXPECT_EQ(commandLine.project(), "");
    EXPECT_FALSE(commandLine.screenshotMode());
    EXPECT_FALSE(commandLine.noRestore());
    EXPECT_FALSE(commandLine.runGiven());
    EXPECT_FALSE(commandLine.pipelineGiven());
    EXPECT_FALSE(commandLine.openGiven());
    EXPECT_EQ(commandLine.section(), std::nullopt);
    EXPECT_EQ(commandLine.size(), std::nullopt);
    EXPECT_EQ(commandLine.resultsTab(), std::nullopt);
    EXPECT_EQ(commandLine.resultsBatch(), std::nullopt);
    EXPECT_FALSE(commandLine.resultsMargin());
}

TEST(CommandLineTest, UnknownOptionsAndMissingValuesDoNotParse) {
    const struct {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{"--colour"}, "Unknown option 'colour'."},
        {{"--run"}, "Missing value after '--run'."},
        {{"-x"}, "Unknown option 'x'."},
    };
    for (const auto& c : cases) {
        CommandLine commandLine;
        // parse is used because process would print the error and end the test program itself. The
        // expected texts are worded by Qt's parser.
        EXPECT_FALSE(commandLine.parse(QStringList{"kivo-studio"} + c.arguments));
        EXPECT_EQ(commandLine.errorText(), c.error) << c.arguments.join(' ').toStdString();
    }
}

// runParts splits without judging: it is runStudio that insists on exactly two parts. Keeping
// empty parts makes "Plan:" two parts and "Plan" one.
TEST(CommandLineTest, RunValueKeepsEmptyParts) {
    const struct {
        QString value;
        QStringList parts;
    } cases[] = {
        {"Plan:Config", {"Plan", "Config"}},
        {":Config", {"", "Config"}},
        {"Plan:", {"Plan", ""}},
        {"Plan", {"Plan"}},
        {"a:b:c", {"a", "b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parsed({"--run", c.value}).line.runParts(), c.parts) << c.value.toStdString();
}

// A side that is no number counts as 0, and so does a negative one after clamping. Too large is
// treated in two ways: 100000 fits 32 bits and is cut to 4096, while 99999999999 does not fit and
// reads as 0. A capital X separates nothing, which leaves one part and so no size.
TEST(CommandLineTest, WindowSizeReadsWidthByHeightWithinLimits) {
    const struct {
        QString text;
        std::optional<QSize> size;
    } cases[] = {
        {"1600x1000", QSize(1600, 1000)},
        {"1600x", QSize(1600, 0)},
        {"x900", QSize(0, 900)},
        {"widex900", QSize(0, 900)},
        {"-20x900", QSize(0, 900)},
        {"99999999999x900", QSize(0, 900)}, // beyond 32 bits: not a number
        // A window of 100000 x 100000 would ask for a 40 GB picture.
        {"100000x100000", QSize(CommandLine::kMaxWindowSide, CommandLine::kMaxWindowSide)},
        {"4097x4096", QSize(4096, 4096)},
        {"1600X1000", std::nullopt},
        {"1x2x3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLine::windowSize(c.text), c.size) << c.text.toStdString();
}

// The value is clamped to 1..4 before 1 is taken off: "9" becomes 4 and then index 3, "-3" becomes
// 1 and then 0. "two" and 4294967297, which is beyond 32 bits, read as 0 and end at index 0 as
// well.
TEST(CommandLineTest, SectionCountsFromOneAndClamps) {
    const struct {
        QString text;
        int index;
    } cases[] = {
        {"1", 0},  {"2", 1},   {"4", 3}, {"9", 3},          {"0", 0},
        {"-3", 0}, {"two", 0}, {"", 0},  {"4294967297", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLine::sectionIndex(c.text), c.index) << c.text.toStdString();
}

// An option that is given but unreadable yields 0, not nullopt, so it selects the first entry.
// "2.5" is not cut to 2.
TEST(CommandLineTest, ResultsNumbersThatAreNoWholeNumbersReadAsZero) {
    const Parsed parsed({"--results-tab", "three", "--results-batch", "2.5"});
    const CommandLine& commandLine = parsed.line;
    EXPECT_EQ(commandLine.resultsTab(), 0);
    EXPECT_EQ(commandLine.resultsBatch(), 0);
}

} // namespace
} // namespace kivo::studio
