/*
 * Checks the charts, tables and header that ResultsView builds from a results folder holding
 * summary.json and, where present, policy_results.csv. One set of tests opens a study that the
 * whole suite shares and compares the view with that study's own JSON. The other builds a small
 * StudyResult with known numbers, alters it, and writes it through AdequacyStudy::toJson, so the
 * view reads it back from disk. Widgets are looked up by object name or position, and charts are
 * looked up again after each change of batch, band or file.
 */
#include "studio/editors/results/results_view.h"

#include "studio/editors/tables/csv_table_model.h"
#include "studio/editors/tests/support/fixture_study.h"
#include "studio/testing/isolated_settings.h"

#include "analysis/adequacy_study.h"
#include "core/json_file.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using kivo::analysis::AdequacyStudy;
using kivo::analysis::StudyAggregate;
using kivo::analysis::StudyResult;
using kivo::studio::CsvTableModel;
using kivo::studio::ResultsView;
using kivo::studio::test::FixtureStudy;

namespace {

// A band of `years` years whose percentiles are year x (1, 2, 3, 4, 5) x `scale`, in
// ascending order (so a negative scale starts from 5 x `scale`).
kivo::engine::Band band(int years, double scale = 1.0) {
    kivo::engine::Band band;
    // A negative scale reverses the levels to keep the percentiles ascending. For year 3 and scale
    // -10, level 1 gives 3 × -10 × 5 = -150 and level 5 gives -30.
    const auto at = [&](int year, int level) {
        return year * scale * (scale < 0 ? 6 - level : level);
    };
    for (int year = 1; year <= years; ++year) {
        band.p05.push_back(at(year, 1));
        band.p25.push_back(at(year, 2));
        band.p50.push_back(at(year, 3));
        band.p75.push_back(at(year, 4));
        band.p95.push_back(at(year, 5));
    }
    return band;
}

// The study is made once and shared through a static pointer, so tests must leave its folder as it
// is. Tests that write files use dir_, which is new for each test.
class ResultsViewTest : public kivo::studio::test::StudioTest {
protected:
    static void SetUpTestSuite() { study_ = new FixtureStudy; }
    static void TearDownTestSuite() {
        delete study_;
        study_ = nullptr;
    }

    // A results folder holding the given result as its summary.
    QString writeResult(const StudyResult& result, const QString& name = "Hand_1") {
        // Tests that write more than one result in a single run pass different names, or a later
        // summary would replace an earlier one.
        const QString folder = dir_.filePath("results/" + name);
        EXPECT_EQ(kivo::io::writeJsonObject(QDir(folder).filePath("summary.json"),
                                            AdequacyStudy::toJson(result)),
                  "");
        return folder;
    }
    // The values are picked to show rounding and missing data in the cells. The list of policy
    // rows is left empty, which is why tests based on this result expect 0 policy results.
    static StudyResult handResult() {
        StudyResult result;
        result.runId = "Hand_1";
        result.startedUtc = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // The header shows the time between start and finish, here 75 s.
        result.finishedUtc = result.startedUtc.addSecs(75);
        result.targets = {{"Year 10", 0, 10}};
        result.confidence = 0.95;
        result.solvedPremiums = true;
        result.comorbidityLogSd = 0.123456;
        StudyAggregate total;
        total.scenario = "Base";
        // Rounds down to 1,234, while the face amount below rounds up to $1,500,001.
        total.policies = 1234.4;
        total.faceAmount = 1500000.6;
        total.annualPremium = 20000;
        total.targetProbability = {0.98765};
        total.probabilityBenefitPaid = 0.0125;
        total.expectedBenefitCollected = 5000;
        total.premiumShortfall = -1234.5;
        // Three years here against twelve in the fund band: the two charts take their lengths from
        // different data, so a test can tell which one an axis or line follows.
        total.inForceFraction = {1.0, 0.9, 0.8};
        // Year 10 of this band is $10,000 / $30,000 / $50,000. The margin band is shorter and its
        // last year, 3, gives -150 / -90 / -30.
        total.fundBand = band(12, 1000);
        total.marginBand = band(3, -10);
        // Starts as a copy of the total, so only the members set below can make the two summary
        // rows differ. The total has no spCode, which is what marks it as a total.
        StudyAggregate code = total;
        code.spCode = 101;
        code.premiumShortfall = 99.6;
        // JSON has no number for NaN, so the value must come back from the file as missing and
        // show as "n/a".
        code.targetProbability = {std::numeric_limits<double>::quiet_NaN()};
        // Ends before year 10, so the summary has to fall back to the last year there is.
        code.fundBand = band(7, 1000);
        code.marginBand = {};
        result.aggregates = {total, code};
        return result;
    }
    static std::unique_ptr<ResultsView> open(const QString& folder) {
        auto view = std::make_unique<ResultsView>(folder, nullptr);
        EXPECT_EQ(view->reload(), "");
        return view;
    }
    static QString headerText(ResultsView& view) {
        // The header label is taken as the first label directly beside the tabs. Searching direct
        // children only keeps labels inside the tab pages out, but another label placed there
        // ahead of the header would be picked up instead.
        return view.tabs()
            ->parentWidget()
            ->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)
            ->text();
    }
    static QStringList summaryHeaders(ResultsView& view) {
        auto* table = view.findChild<QTableWidget*>("resultsTable");
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column)
            headers.append(table->horizontalHeaderItem(column)->text());
        return headers;
    }
    // Every cell of the row must hold an item, as each is read without a check. The table has to
    // fill even the cells with no data, which it does with texts such as "n/a" or "—".
    static QStringList summaryRow(ResultsView& view, int row) {
        auto* table = view.findChild<QTableWidget*>("resultsTable");
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(row, column)->text());
        return cells;
    }
    // Gives null when there is no chart view of that name. Fetch the chart anew after a choice or
    // a reload instead of keeping the pointer, since the view may have replaced it.
    static QChart* chart(ResultsView& view, const char* name) {
        auto* chartView = view.findChild<QChartView*>(name);
        return chartView ? chartView->chart() : nullptr;
    }
    // For an area this gives the upper edge only, and the lower edge has to be read separately.
    // Any other series must be a line, as the cast is unchecked.
    static QList<QPointF> points(QAbstractSeries* series) {
        if (auto* area = qobject_cast<QAreaSeries*>(series))
            return area->upperSeries()->points();
        return static_cast<QXYSeries*>(series)->points();
    }

    static FixtureStudy* study_;
    QTemporaryDir dir_;
};

FixtureStudy* ResultsViewTest::study_ = nullptr;

TEST_F(ResultsViewTest, FixtureStudyHeaderTabsAndSummary) {
    ASSERT_FALSE(study_->resultsFolder().isEmpty());
    auto view = open(study_->resultsFolder());
    const QJsonObject& summary = study_->summary();
    const QString runId = summary["runId"].toString();
    const QJsonArray aggregates = summary["aggregates"].toArray();
    const int rows = int(summary["rows"].toArray().size());
    ASSERT_EQ(rows, 39); // 13 model points of the two products under three scenarios

    const QDateTime started = QDateTime::fromString(summary["startedUtc"].toString(), Qt::ISODate);
    const QDateTime finished =
        QDateTime::fromString(summary["finishedUtc"].toString(), Qt::ISODate);
    // Run id and times come from the summary because they change with each run. The confidence and
    // σ are settings of the shared study and can be fixed here.
    EXPECT_EQ(headerText(*view),
              QString("<b>%1</b><br>Premium adequacy &amp; mortality resilience · 39 "
                      "policy×scenario results · confidence 90% · comorbidity σ 0.15 · run %2 "
                      "UTC · %3 s")
                  .arg(runId, started.toUTC().toString("yyyy-MM-dd HH:mm:ss"),
                       QString::number(started.secsTo(finished))));
    EXPECT_EQ(view->statusText(),
              QString("39 policy result(s) · %1 batch(es)").arg(aggregates.size()));

    QTabWidget* tabs = view->tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->objectName(), "resultsTabs");
    const QStringList tabTexts{"Summary", "Solvency Bands", "In-Force", "Policies"};
    for (int tab = 0; tab < 4; ++tab) {
        EXPECT_EQ(tabs->tabText(tab), tabTexts[tab]);
        EXPECT_FALSE(tabs->tabIcon(tab).isNull());
    }

    // There is one "P(in force)" column for each target, three here, and they push the later
    // columns to the right. The shortfall column names the confidence and the first target.
    EXPECT_EQ(
        summaryHeaders(*view),
        QStringList({"Scenario", "Batch", "Policies", "Sum assured", "Annual premium",
                     "P(in force) Year 10", "P(in force) Age 70", "P(in force) Year 25",
                     "P(benefit paid)", "Expected benefit collected",
                     "Premium shortfall (90%, Year 10)", "Batch fund P5 / P50 / P95 (year 10)",
                     "Mortality margin P5 / P50 / P95 (end)"}));
    auto* table = view->findChild<QTableWidget*>("resultsTable");
    ASSERT_EQ(table->rowCount(), aggregates.size());
    const QLocale locale;
    // The minus sign goes before the dollar sign, so -1234.5 reads "-$1,235".
    const auto money = [&](double value) {
        return (value < 0 ? "-$" : "$") + locale.toString(std::abs(value), 'f', 0);
    };
    for (int row = 0; row < aggregates.size(); ++row) {
        SCOPED_TRACE(row);
        const QJsonObject aggregate = aggregates[row].toObject();
        // A total has no number under spCode in the JSON, so the type of the value is enough to
        // tell it from a batch.
        const bool total = !aggregate["spCode"].isDouble();
        const QStringList cells = summaryRow(*view, row);
        EXPECT_EQ(cells[0], aggregate["scenario"].toString());
        EXPECT_EQ(cells[1],
                  total ? "Total" : "SPCODE " + QString::number(aggregate["spCode"].toInt()));
        EXPECT_EQ(cells[3], money(aggregate["faceAmount"].toDouble()));
        // Column 10 is right only for three targets: five fixed columns, the targets in 5 to 7,
        // then the two benefit columns. With a single target the shortfall is in column 8.
        EXPECT_EQ(cells[10], money(aggregate["premiumShortfall"].toDouble()));
        const QJsonObject fund = aggregate["fundBand"].toObject();
        // The arrays start at year 1, so index 9 is the year 10 named in the column heading.
        EXPECT_EQ(cells[11], money(fund["p05"][9].toDouble()) + " / " +
                                 money(fund["p50"][9].toDouble()) + " / " +
                                 money(fund["p95"][9].toDouble()));
        EXPECT_EQ(table->item(row, 0)->font().bold(), total);
        EXPECT_EQ(table->item(row, 5)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        EXPECT_EQ(table->item(row, 1)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    }
}

TEST_F(ResultsViewTest, FixtureStudyChartsFollowEveryBatchAndChoice) {
    ASSERT_FALSE(study_->resultsFolder().isEmpty());
    auto view = open(study_->resultsFolder());
    const QJsonArray aggregates = study_->summary()["aggregates"].toArray();
    QComboBox* batches = view->batchBox();
    EXPECT_EQ(batches->objectName(), "bandGroup");
    ASSERT_EQ(batches->count(), aggregates.size());
    EXPECT_EQ(batches->currentIndex(), 0);
    // The radio buttons are found by position: the first chooses the fund band and the last the
    // margin band. Adding or reordering buttons in the view changes which one this is.
    auto* margin = view->findChildren<QRadioButton*>().back();

    for (int index = 0; index < aggregates.size(); ++index) {
        const QJsonObject aggregate = aggregates[index].toObject();
        const QString scenario = aggregate["scenario"].toString();
        EXPECT_EQ(batches->itemText(index),
                  aggregate["spCode"].isDouble()
                      ? scenario + " · SPCODE " + QString::number(aggregate["spCode"].toInt())
                      : scenario + " · Total");
        batches->setCurrentIndex(index);
        // The choice of band outlives a change of batch, so each batch after the first starts on
        // the margin and has to be switched back to the fund.
        for (const bool fund : {true, false}) {
            SCOPED_TRACE(
                QString("batch %1, %2").arg(index).arg(fund ? "fund" : "margin").toStdString());
            if (!fund)
                view->showMarginBand();
            else
                view->findChildren<QRadioButton*>().front()->setChecked(true);
            EXPECT_EQ(margin->isChecked(), !fund);
            QChart* bandChart = chart(*view, "bandChart");
            ASSERT_NE(bandChart, nullptr);
            const QJsonObject stored = aggregate[fund ? "fundBand" : "marginBand"].toObject();
            const QJsonArray p05 = stored["p05"].toArray();
            ASSERT_EQ(p05.size(), 40);
            const QList<QAbstractSeries*> series = bandChart->series();
            // The wide band comes first, so that the narrower band and the median lie over it
            // instead of being hidden.
            ASSERT_EQ(series.size(), 3);
            EXPECT_EQ(series[0]->name(), "5th–95th percentile");
            EXPECT_EQ(series[1]->name(), "25th–75th percentile");
            EXPECT_EQ(series[2]->name(), "Median");
            // These are the upper edges of the two bands and then the median itself, in the order
            // of the series, since points() reads the upper edge of an area.
            const char* keys[] = {"p95", "p75", "p50"};
            for (int s = 0; s < 3; ++s) {
                const QList<QPointF> drawn = points(series[s]);
                ASSERT_EQ(drawn.size(), 40);
                // The stored arrays count from 0 and the axis from year 1, hence year + 1.
                for (int year = 0; year < 40; ++year)
                    EXPECT_EQ(drawn[year], QPointF(year + 1, stored[keys[s]][year].toDouble()));
            }
            const QList<QPointF> lower =
                qobject_cast<QAreaSeries*>(series[0])->lowerSeries()->points();
            EXPECT_EQ(lower.front().y(), p05[0].toDouble());
            auto* y = qobject_cast<QValueAxis*>(bandChart->axes(Qt::Vertical).front());
            // Zero has to lie within the axis for either band, so a reader can see whether the
            // values are above or below it.
            EXPECT_LE(y->min(), 0.0);
            EXPECT_GE(y->max(), 0.0);
            EXPECT_EQ(y->titleText(), fund ? "Fund ($)" : "Margin ($)");
        }
    }

    QChart* inForce = chart(*view, "resultsChart");
    ASSERT_NE(inForce, nullptr);
    QStringList names;
    for (QAbstractSeries* series : inForce->series())
        names.append(series->name());
    EXPECT_EQ(names,
              QStringList({"Baseline", "EquityBootstrap", "PandemicPaths", "90% confidence"}));
    // The chart draws totals only, so s moves on just when a total is met, while k walks through
    // all aggregates. The series must follow the order of the totals in the file.
    for (int s = 0, k = 0; k < aggregates.size(); ++k) {
        const QJsonObject aggregate = aggregates[k].toObject();
        if (aggregate["spCode"].isDouble())
            continue;
        const QJsonArray fractions = aggregate["inForceFraction"].toArray();
        const QList<QPointF> drawn = points(inForce->series()[s++]);
        ASSERT_EQ(drawn.size(), fractions.size());
        for (int year = 0; year < drawn.size(); ++year)
            EXPECT_DOUBLE_EQ(drawn[year].y(), 100 * fractions[year].toDouble());
    }
    // The confidence line needs only its two ends, from year 1 to the last projected year, at 90
    // on the percent scale.
    EXPECT_EQ(points(inForce->series().back()), QList<QPointF>({{1, 90}, {40, 90}}));
}

TEST_F(ResultsViewTest, FixtureStudyPolicies) {
    ASSERT_FALSE(study_->resultsFolder().isEmpty());
    auto view = open(study_->resultsFolder());
    auto* policies = view->findChild<QTableView*>("policyResults");
    ASSERT_NE(policies, nullptr);
    // The expected table is read from the same file with the CSV parser, so the comparison covers
    // every cell without listing any.
    const auto file = kivo::CsvDocument::parse(
        kivo::test::contentOf(QDir(study_->resultsFolder()).filePath("policy_results.csv")),
        {QChar(), true});
    auto* model = qobject_cast<CsvTableModel*>(policies->model());
    EXPECT_EQ(model->document(), *file);
    EXPECT_EQ(model->rowCount(), 39);
    // Row headings count from 1, not from the model's index 0.
    EXPECT_EQ(model->headerData(0, Qt::Vertical, Qt::DisplayRole), QVariant(1));
}

TEST_F(ResultsViewTest, HandWrittenSummaryCells) {
    auto view = open(writeResult(handResult()));
    EXPECT_EQ(
        summaryHeaders(*view),
        QStringList({"Scenario", "Batch", "Policies", "Sum assured", "Annual premium",
                     "P(in force) Year 10", "P(benefit paid)", "Expected benefit collected",
                     "Premium shortfall (95%, Year 10)", "Batch fund P5 / P50 / P95 (year 10)",
                     "Mortality margin P5 / P50 / P95 (end)"}));
    // Shows the rounding of handResult(): 0.98765 becomes 98.8%, 0.0125 becomes 1.3%, and -1234.5
    // rounds away from zero to -$1,235.
    EXPECT_EQ(
        summaryRow(*view, 0),
        QStringList({"Base", "Total", "1,234", "$1,500,001", "$20,000", "98.8%", "1.3%", "$5,000",
                     "-$1,235", "$10,000 / $30,000 / $50,000", "-$150 / -$90 / -$30"}));
    // The fund band has seven years, so the year 10 column shows year 7: 7,000 / 21,000 / 35,000.
    // The empty margin band gives a dash, and the NaN probability gives "n/a".
    EXPECT_EQ(summaryRow(*view, 1),
              QStringList({"Base", "SPCODE 101", "1,234", "$1,500,001", "$20,000", "n/a", "1.3%",
                           "$5,000", "$100", "$7,000 / $21,000 / $35,000", "—"}));
    EXPECT_EQ(headerText(*view),
              "<b>Hand_1</b><br>Premium adequacy &amp; mortality resilience · 0 policy×scenario "
              "results · confidence 95% · comorbidity σ 0.123 · run 2025-01-02 03:04:05 UTC · "
              "75 s");
    // No translation is loaded here, so the plural forms show as written.
    EXPECT_EQ(view->statusText(), "0 policy result(s) · 2 batch(es)");

    // The margin band of the second batch is empty; the fund band is not.
    view->batchBox()->setCurrentIndex(1);
    view->showMarginBand();
    QChart* empty = chart(*view, "bandChart");
    ASSERT_NE(empty, nullptr);
    // A batch without band data still has its chart, emptied of series and axes, and the title
    // carries the message.
    EXPECT_EQ(empty->title(), "No band data in these results.");
    EXPECT_TRUE(empty->series().isEmpty());
    EXPECT_TRUE(empty->axes().isEmpty());
    // The margin is not chosen again here: it stays chosen when the batch changes, so this chart
    // is the first batch's margin, whose lowest value is -150 in year 3.
    view->batchBox()->setCurrentIndex(0);
    QChart* negative = chart(*view, "bandChart");
    auto* y = qobject_cast<QValueAxis*>(negative->axes(Qt::Vertical).front());
    EXPECT_LE(y->min(), -150.0);
    EXPECT_EQ(y->max(), 0.0); // bands below zero still end the axis at 0
}

TEST_F(ResultsViewTest, ResultWithoutSolvedPremiumsOrAggregates) {
    StudyResult result = handResult();
    // Without solved premiums there is no shortfall column, so the headings go straight from the
    // benefit collected to the bands.
    result.solvedPremiums = false;
    result.aggregates.clear();
    result.targets = {{"A", 0, 1}, {"B", 0, 2}};
    // With both times unset, the header has an empty text between "run" and "UTC" and a duration
    // of 0 s.
    result.startedUtc = {};
    result.finishedUtc = {};
    result.cancelled = true;
    auto view = open(writeResult(result));
    EXPECT_EQ(summaryHeaders(*view),
              QStringList({"Scenario", "Batch", "Policies", "Sum assured", "Annual premium",
                           "P(in force) A", "P(in force) B", "P(benefit paid)",
                           "Expected benefit collected", "Batch fund P5 / P50 / P95 (year 10)",
                           "Mortality margin P5 / P50 / P95 (end)"}));
    EXPECT_EQ(view->findChild<QTableWidget*>("resultsTable")->rowCount(), 0);
    EXPECT_EQ(view->batchBox()->count(), 0);
    // With no aggregates there is no band chart view at all, unlike an empty band, which keeps its
    // chart and shows a message.
    EXPECT_EQ(view->findChild<QChartView*>("bandChart"), nullptr);
    QChart* inForce = chart(*view, "resultsChart");
    ASSERT_NE(inForce, nullptr);
    ASSERT_EQ(inForce->series().size(), 1);
    // The confidence line is drawn even without any scenario. With no years to span, both of its
    // ends fall on year 1.
    EXPECT_EQ(points(inForce->series().front()), QList<QPointF>({{1, 95}, {1, 95}}));
    EXPECT_TRUE(headerText(*view).endsWith("· run  UTC · 0 s · <b>cancelled</b>"));
}

TEST_F(ResultsViewTest, ProjectionYearTicksFallOnWholeYears) {
    const struct {
        int years;
        QList<double> ticks;
    } cases[] = {
        {1, {1}},
        {3, {1, 2, 3}},
        {11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {12, {2, 4, 6, 8, 10, 12}},
        {50, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}},
        {120, {20, 40, 60, 80, 100, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.years);
        StudyResult result = handResult();
        // Keeps the total alone, then gives its in-force line and fund band the same length, so
        // both charts must end on the same year.
        result.aggregates.resize(1);
        result.aggregates[0].inForceFraction.assign(c.years, 0.5);
        result.aggregates[0].fundBand = band(c.years, 1000);
        auto view = open(writeResult(result, QString("Years_%1").arg(c.years)));
        for (const char* name : {"bandChart", "resultsChart"}) {
            SCOPED_TRACE(name);
            QChart* drawn = chart(*view, name);
            ASSERT_NE(drawn, nullptr);
            auto* x = qobject_cast<QValueAxis*>(drawn->axes(Qt::Horizontal).front());
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->titleText(), "Projection year");
            EXPECT_EQ(x->labelFormat(), "%d");
            EXPECT_EQ(x->min(), 1);
            EXPECT_EQ(x->max(), c.years);
            // The anchor and interval read below matter only for dynamic ticks. A fixed tick count
            // would split the range evenly and could land between years.
            ASSERT_EQ(x->tickType(), QValueAxis::TicksDynamic);
            // The ticks Qt draws: every anchor + k × interval within the range.
            QList<double> ticks;
            const double interval = x->tickInterval();
            // Fatal, because the loop below divides by the interval and adds it to move on: an
            // interval of zero would never reach the end of the axis.
            ASSERT_GE(interval, 1);
            // Rounds up to the first tick at or after the start of the axis. With an anchor of 0,
            // an interval of 5 and a start at 1, the ceiling of 1/5 is 1, so the first tick is 5.
            for (double tick = x->tickAnchor() +
                               std::ceil((x->min() - x->tickAnchor()) / interval) * interval;
                 tick <= x->max(); tick += interval)
                ticks.append(tick);
            EXPECT_EQ(ticks, c.ticks);
        }
    }
}

TEST_F(ResultsViewTest, TextsFromTheFilesAreShownAsWritten) {
    StudyResult result = handResult();
    // Texts with %1 or %2 in them would be filled in by a later QString::arg call if they were
    // inserted first, and the tag would turn bold if it were not escaped.
    result.runId = "Plan%1_%2 <b>";
    result.targets = {{"%1 year", 0, 10}};
    result.aggregates[0].scenario = "Shock %2";
    const QString folder = writeResult(result);
    auto view = open(folder);
    EXPECT_TRUE(headerText(*view).startsWith(
        "<b>Plan%1_%2 &lt;b&gt;</b><br>Premium adequacy &amp; mortality resilience · 0 "
        "policy×scenario results · confidence 95%"));
    EXPECT_EQ(summaryHeaders(*view)[5], "P(in force) %1 year");
    EXPECT_EQ(summaryHeaders(*view)[8], "Premium shortfall (95%, %1 year)");
    EXPECT_EQ(view->batchBox()->itemText(0), "Shock %2 · Total");
    // Only the first aggregate was renamed, so the second keeps the scenario it was copied with.
    EXPECT_EQ(view->batchBox()->itemText(1), "Base · SPCODE 101");
}

TEST_F(ResultsViewTest, IncompleteBandShowsTheYearsItHas) {
    StudyResult result = handResult();
    result.aggregates[0].fundBand.p95.resize(8);   // shorter than year 10
    result.aggregates[0].marginBand.p50.resize(2); // shorter than its 5th percentile
    auto view = open(writeResult(result));
    const QStringList cells = summaryRow(*view, 0);
    // The band is usable only as far as its shortest percentile. With p95 cut to 8 years, the cell
    // shows year 8 for all three figures and says how many of the 12 years it has.
    EXPECT_EQ(cells[9], "$8,000 / $24,000 / $40,000 (incomplete band: 8 of 12 years)");
    // The median ends at year 2, so the margin shows that year: 2 × -10 × 5 = -100 for the 5th
    // percentile, then -60 and -20.
    EXPECT_EQ(cells[10], "-$100 / -$60 / -$20 (incomplete band: 2 of 3 years)");

    QChart* fund = chart(*view, "bandChart");
    ASSERT_NE(fund, nullptr);
    EXPECT_EQ(fund->title(), "Batch cohort fund (accounts × survivors) — percentile band across "
                             "trials (incomplete band: 8 of 12 years)");
    // Every series stops at the common length, including those whose own percentiles run for all
    // 12 years.
    for (QAbstractSeries* series : fund->series())
        EXPECT_EQ(points(series).size(), 8);
    view->showMarginBand();
    QChart* margin = chart(*view, "bandChart");
    for (QAbstractSeries* series : margin->series())
        EXPECT_EQ(points(series).size(), 2);
    EXPECT_TRUE(margin->title().endsWith("(incomplete band: 2 of 3 years)"));
}

TEST_F(ResultsViewTest, ReloadKeepsTheChoiceButReturnsToTheFirstBatch) {
    const QString folder = writeResult(handResult());
    auto view = open(folder);
    // Both choices are moved off their defaults, so the checks after the reload can tell one that
    // was kept from one that was reset.
    view->batchBox()->setCurrentIndex(1);
    view->showMarginBand();
    ASSERT_EQ(view->reload(), "");
    EXPECT_EQ(view->batchBox()->currentIndex(), 0);
    EXPECT_TRUE(view->findChildren<QRadioButton*>().back()->isChecked());
    EXPECT_TRUE(chart(*view, "bandChart")->title().startsWith("Cumulative mortality margin"));
    EXPECT_EQ(view->findChildren<QChartView*>().size(), 2); // old charts were thrown away
}

TEST_F(ResultsViewTest, ConfidenceLineNameIsRoundedButDrawnExactly) {
    StudyResult result = handResult();
    result.confidence = 0.995;
    auto view = open(writeResult(result));
    QAbstractSeries* line = chart(*view, "resultsChart")->series().back();
    // The name has no decimals, so 99.5 rounds to 100, while the line itself must stay at 99.5. It
    // ends at year 3 because it follows the in-force fractions, not the 12-year fund band.
    EXPECT_EQ(line->name(), "100% confidence");
    EXPECT_EQ(points(line), QList<QPointF>({{1, 99.5}, {3, 99.5}}));
}

TEST_F(ResultsViewTest, FailuresAndPolicyFiles) {
    ResultsView missing(dir_.filePath("results/none"), nullptr);
    EXPECT_EQ(missing.reload(), "File not found: " + QDir::toNativeSeparators(dir_.filePath(
                                                         "results/none/summary.json")));
    EXPECT_FALSE(missing.canSave());
    // The message names the results folder by its last part, "none", not by its full path.
    EXPECT_EQ(missing.save(), "none cannot be saved from Kivo Studio.");

    const QString folder = writeResult(handResult());
    kivo::test::writeRaw(QDir(folder).filePath("policy_results.csv"), "a,b\n1,2\n");
    auto view = open(folder);
    // The pointer is used again after the reload below, so the view has to keep the same model and
    // not replace it.
    auto* model =
        qobject_cast<CsvTableModel*>(view->findChild<QTableView*>("policyResults")->model());
    EXPECT_EQ(model->rowCount(), 1);
    // A broken policies file leaves the table as it was, without a message.
    kivo::test::writeRaw(QDir(folder).filePath("policy_results.csv"), "a,b\n\"open\n");
    EXPECT_EQ(view->reload(), "");
    EXPECT_EQ(model->rowCount(), 1);

    // A summary of another kind is refused with the reader's message; the view stays as it was.
    QJsonObject other = AdequacyStudy::toJson(handResult());
    // Everything else in the summary stays valid, so the version alone must cause the refusal.
    other["schemaVersion"] = 1;
    kivo::io::writeJsonObject(QDir(folder).filePath("summary.json"), other);
    EXPECT_EQ(view->reload(), QDir::toNativeSeparators(folder) +
                                  " was written by a different Kivo version (results schema 1; "
                                  "this build reads 2). Re-run the study.");
    // Both batches are still listed, which shows that the version is checked before the view
    // clears anything.
    EXPECT_EQ(view->batchBox()->count(), 2);
}

} // namespace
