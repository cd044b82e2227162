// The results view on the fixture project's study: each of its four tabs, and the solvency
// band chart of one batch for the fund and for the mortality margin; the control reports of a
// pipeline run that wrote its model point file, of one that did not, of one whose outcome
// quotes a huge value and of one with more steps than are shown.
#include "core/json_file.h"
#include "studio/editors/results/pipeline_report_view.h"
#include "studio/editors/results/results_view.h"
#include "studio/editors/tests/support/fixture_study.h"
#include "studio/editors/tests/support/pipeline_runs.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::studio::PipelineReportView;
using kivo::studio::ResultsView;
using kivo::studio::test::renderWidget;
using kivo::studio::test::writeScreen;

namespace {

class ResultsScreens : public kivo::studio::test::StudioTest {};

const QSize kPageSize(1100, 650);

TEST_F(ResultsScreens, EveryTabAndBothBands) {
    const kivo::studio::test::FixtureStudy study;
    ASSERT_FALSE(study.resultsFolder().isEmpty());
    ResultsView view(study.resultsFolder(), nullptr);
    ASSERT_EQ(view.reload(), "");
    const char* tabs[] = {"results-summary", "results-solvency-bands", "results-in-force",
                          "results-policies"};
    for (int tab = 0; tab < 4; ++tab) {
        view.tabs()->setCurrentIndex(tab);
        EXPECT_TRUE(writeScreen(renderWidget(view, kPageSize), tabs[tab]));
    }
    view.tabs()->setCurrentIndex(1);
    view.batchBox()->setCurrentIndex(5); // a stochastic scenario's total, with a wide band
    EXPECT_TRUE(writeScreen(renderWidget(view, kPageSize), "results-fund-band"));
    view.showMarginBand();
    EXPECT_TRUE(writeScreen(renderWidget(view, kPageSize), "results-margin-band"));
}

TEST_F(ResultsScreens, PipelineReports) {
    const kivo::studio::test::PipelineRuns runs;
    const struct {
        QString report;
        const char* name;
    } reports[] = {{runs.writtenReport(), "pipeline-report-written"},
                   {runs.notWrittenReport(), "pipeline-report-not-written"}};
    for (const auto& r : reports) {
        ASSERT_FALSE(r.report.isEmpty());
        PipelineReportView view(r.report, nullptr);
        ASSERT_EQ(view.reload(), "");
        EXPECT_TRUE(writeScreen(renderWidget(view, QSize(1000, 600)), r.name));
    }
}

// A report whose outcome quotes a value of 9,000 characters and then 3,000 lines: the header
// shows the start of each line with a note and scrolls.
TEST_F(ResultsScreens, PipelineReportOfAHugeOutcome) {
    QTemporaryDir folder;
    const QString report = folder.filePath("results/pipelines/Hostile_1/control_report.json");
    const QString outcome = "Not written: SEX " + QString(9000, 'Z') + " is not a sex code.\n" +
                            QString("a\n").repeated(3000);
    ASSERT_EQ(kivo::io::writeJsonObject(report, {{"kind", "pipelineControlReport"},
                                                 {"pipeline", "Hostile"},
                                                 {"outcome", outcome}}),
              "");
    PipelineReportView view(report, nullptr);
    ASSERT_EQ(view.reload(), "");
    EXPECT_TRUE(writeScreen(renderWidget(view, QSize(800, 500)), "pipeline-report-huge-outcome"));
}

// A report of more steps than the view shows: the steps table ends in a line counting the
// steps left out.
TEST_F(ResultsScreens, PipelineReportWithStepsLeftOut) {
    QTemporaryDir folder;
    const QString report = folder.filePath("results/pipelines/Long_1/control_report.json");
    QJsonArray steps;
    for (int k = 1; k <= PipelineReportView::kShownRows + 2345; ++k)
        steps.append(QJsonObject{{"step", QStringLiteral("%1 derive").arg(k)},
                                 {"type", "derive"},
                                 {"rowsIn", 1000},
                                 {"rowsOut", 1000}});
    ASSERT_EQ(
        kivo::io::writeJsonObject(
            report, {{"kind", "pipelineControlReport"}, {"pipeline", "Long"}, {"steps", steps}}),
        "");
    PipelineReportView view(report, nullptr);
    ASSERT_EQ(view.reload(), "");
    view.findChild<QTableWidget*>("stepsTable")->scrollToBottom();
    EXPECT_TRUE(writeScreen(renderWidget(view, QSize(800, 500)), "pipeline-report-steps-left-out"));
}

} // namespace
