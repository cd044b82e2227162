// What comes back from a pipeline's process: believed only when it holds what an answer
// holds, and never more than a bounded text, however much the process says.
#include "pipelines/run/runner_answer.h"

#include "pipelines/run_pipeline.h"
#include "pipelines/tests/support/fake_runner.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::answerCommand;
using kivo::storage::testing::FakeRunner;
using kivo::storage::testing::PipelineProject;

namespace {

// One derive step.
QJsonArray deriving(const char* column, const char* expression) {
    return {QJsonObject{{"type", "derive"}, {"columns", QJsonObject{{column, expression}}}}};
}

QString lacking(const char* field) {
    return QStringLiteral("The pipeline's process left an answer without \"%1\"; nothing was "
                          "written.")
        .arg(field);
}

TEST(RunnerAnswer, AnAnswerWithoutWhatAnAnswerHoldsIsRefused) {
    struct Case {
        QByteArray commands;
        QString error; // the whole text, or its start when it does not end the sentence
    };
    const Case cases[] = {
        {answerCommand("{}"), lacking("ok")},
        {answerCommand(R"({"ok": "yes", "error": "Claimed."})"), lacking("ok")},
        {answerCommand(R"({"ok": true})"), lacking("report.outcome")},
        {answerCommand(R"({"ok": true, "report": {"outcome": ""}})"), lacking("report.outcome")},
        {answerCommand(R"({"ok": true, "report": {"outcome": "Wrote 5 model point(s)."}})"),
         lacking("report.output.written")},
        {answerCommand(R"({"ok": false})"), lacking("error")},
        {answerCommand(R"({"ok": false, "error": ""})"), lacking("error")},
        {answerCommand("[1]"), "The pipeline's process left no readable answer ("},
        {"exit 0", "The pipeline's process left no readable answer (File not found: "},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        project.writeStandardPipeline();
        const auto before = project.snapshot();
        const FakeRunner runner(c.commands);
        const auto run = runPipeline(project.root(), "p");
        EXPECT_FALSE(run.ok()) << c.commands.toStdString();
        if (!c.error.endsWith("written."))
            EXPECT_TRUE(run.error.startsWith(c.error)) << run.error.toStdString();
        else
            EXPECT_EQ(run.error, c.error) << c.commands.toStdString();
        EXPECT_EQ(project.snapshot(), before) << c.commands.toStdString();
    }
}

// Texts are bounded, so an answer of this size holds something else.
TEST(RunnerAnswer, AnAnswerAboveItsLimitIsNotReadWhole) {
    PipelineProject project;
    project.writeStandardPipeline();
    const FakeRunner runner(R"(head -c 5000000 /dev/zero | tr '\0' ' ' > "$3/answer.json")");
    EXPECT_TRUE(runPipeline(project.root(), "p").error.contains("above the 4 MB limit"));
}

TEST(RunnerAnswer, AReportsTextsAreBoundedAndReasonsCutAlikeAddUp) {
    const QString longText(kTextLimit * 2, 'r');
    PipelineReport report;
    report.outcome = longText;
    report.sourceLocation = longText;
    report.steps = {{longText, "derive", 1, 1, 0, 0}};
    report.reconciliation = {{longText, 1, 1, 0, 0, true}};
    report.excludedByReason = {{longText + "a", 2}, {longText + "b", 3}, {"minor", 1}};
    const PipelineReport bounded = boundedReport(report);
    EXPECT_EQ(bounded.outcome, boundedText(longText));
    EXPECT_EQ(bounded.sourceLocation, boundedText(longText));
    EXPECT_EQ(bounded.steps.first().step, boundedText(longText));
    EXPECT_EQ(bounded.reconciliation.first().measure, boundedText(longText));
    EXPECT_EQ(bounded.excludedByReason,
              (QMap<QString, std::int64_t>{{boundedText(longText + "a"), 5}, {"minor", 1}}));
}

// Counts read from a file may be anything a 64-bit count holds; reasons cut alike whose sum
// leaves that range are held at its bound, never wrapped round to the other sign.
TEST(RunnerAnswer, CountsOfReasonsCutAlikeAreHeldAtTheirBound) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    const QString longText(kTextLimit * 2, 'r');
    struct Case {
        std::int64_t first, second, sum;
    };
    const Case cases[] = {
        {9'000'000'000'000'000'000, 9'000'000'000'000'000'000, kMost},
        {kMost, 1, kMost},
        {-9'000'000'000'000'000'000, -9'000'000'000'000'000'000, kLeast},
        {kLeast, -1, kLeast},
        {kMost, kLeast, -1},
        {kMost - 1, 1, kMost},
    };
    for (const Case& c : cases) {
        PipelineReport report;
        report.excludedByReason = {{longText + "a", c.first}, {longText + "b", c.second}};
        report.rejectedByRule = report.excludedByReason;
        const PipelineReport bounded = boundedReport(report);
        const QList<std::int64_t> expected{c.sum};
        EXPECT_EQ(bounded.excludedByReason.values(), expected) << c.first << " " << c.second;
        EXPECT_EQ(bounded.rejectedByRule.values(), expected) << c.first << " " << c.second;
    }
}

// A value of 20 million characters in DuckDB's message, and in the outcome of a run whose
// output is refused, reaches the caller as a bounded sentence, and the report file stays small.
TEST(RunnerAnswer, HugeTextsFromTheRunnerComeBackCut) {
    {
        PipelineProject project;
        project.writeStandardPipeline(deriving("X", "error(repeat('y', 20000000))"));
        const auto run = runPipeline(project.root(), "p");
        EXPECT_LE(run.error.size(), kTextLimit);
        EXPECT_TRUE(
            run.error.startsWith("data/pipelines/p.pipeline.json step 1 (derive): DuckDB: "))
            << run.error.left(200).toStdString();
        EXPECT_TRUE(run.error.contains(QString(1000, 'y')));
        EXPECT_TRUE(run.error.endsWith(" characters in all]"))
            << run.error.right(100).toStdString();
    }
    {
        PipelineProject project;
        project.writeStandardPipeline(deriving("AGE_AT_ENTRY", "repeat('y', 20000000)"));
        const auto run = runPipeline(project.root(), "p");
        ASSERT_TRUE(run.ok()) << run.error.left(500).toStdString();
        EXPECT_FALSE(run->written);
        EXPECT_LE(run->outcome.size(), kTextLimit);
        EXPECT_TRUE(run->outcome.startsWith("Not written: "))
            << run->outcome.left(200).toStdString();
        EXPECT_LT(QFileInfo(QDir(run->runFolder).filePath("control_report.json")).size(),
                  64 * 1024);
    }
}

} // namespace
