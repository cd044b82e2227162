/*
 * Loads control reports into PipelineReportView and compares the texts it then shows with what the
 * JSON holds. The reports come either from the pipeline runs that the whole suite shares or from
 * JSON that a test writes into its own temporary folder. A test opens a report through a helper
 * that expects the load to succeed, then finds the labels and tables by object name and reads them
 * back as plain strings. Load failures are told by the message reload() returns, which is empty on
 * success, so tests of failures call it directly.
 */
#include "studio/editors/results/pipeline_report_view.h"

#include "studio/editors/tests/support/pipeline_runs.h"
#include "studio/plain_text.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"

#include "core/bounded_text.h"
#include "core/json_file.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using kivo::studio::PipelineReportView;
using kivo::studio::test::PipelineRuns;

namespace {

// googletest builds a new fixture object for each test, so dir_ starts empty every time, while the
// static runs_ is made once for the suite and must only be read by the tests.
class PipelineReportViewTest : public kivo::studio::test::StudioTest {
protected:
    static void SetUpTestSuite() { runs_ = new PipelineRuns; }
    static void TearDownTestSuite() {
        delete runs_;
        runs_ = nullptr;
    }

    // The check on reload() is non-fatal, so the view comes back even after a failed load and the
    // caller's own expectations then fail too.
    static std::unique_ptr<PipelineReportView> open(const QString& path) {
        auto view = std::make_unique<PipelineReportView>(path, nullptr);
        EXPECT_EQ(view->reload(), "");
        return view;
    }
    // A report file of the given content in a run folder.
    QString writeReport(const QJsonObject& report) {
        // No test makes the run folder first, so this relies on the writer to create the missing
        // folders as well as the file.
        EXPECT_EQ(kivo::io::writeJsonObject(reportPath(), report), "");
        return reportPath();
    }
    // The folder name needs its underscore to count as a run folder. The path is the same on each
    // call, so a second report written in one test replaces the first, which the looping tests
    // use.
    QString reportPath() const {
        return dir_.filePath("results/pipelines/hand_20250101/control_report.json");
    }
    // Reads a table by its object name, which must exist in the view. Cells without an item are
    // skipped rather than read as empty, so a row may come back shorter than the column count.
    static QList<QStringList> rows(PipelineReportView& view, const char* table) {
        auto* widget = view.findChild<QTableWidget*>(table);
        QList<QStringList> rows;
        for (int row = 0; row < widget->rowCount(); ++row) {
            QStringList cells;
            // A row that counts what was left out has one cell across the table.
            for (int column = 0; column < widget->columnCount(); ++column)
                if (const QTableWidgetItem* item = widget->item(row, column))
                    cells.append(item->text());
            rows.append(cells);
        }
        return rows;
    }
    // Gives the label's raw rich text, with tags and escapes, so tests can check the markup
    // itself. Tests of what a reader sees use shownText() instead.
    static QString header(PipelineReportView& view) {
        return view.findChild<QLabel*>("pipelineOutcome")->text();
    }

    static PipelineRuns* runs_;
    QTemporaryDir dir_;
};

PipelineRuns* PipelineReportViewTest::runs_ = nullptr;

TEST_F(PipelineReportViewTest, ClaimsOnlyControlReportsOfRunFolders) {
    // The claimed paths show that the folder may be relative and that the part after the
    // underscore need not be a date. The others each break one rule: no underscore, different
    // letter case, another file name, a deeper folder, or no run folder at all.
    const struct {
        const char* path;
        bool claimed;
    } cases[] = {
        {"/p/results/pipelines/clean_20250131-090500/control_report.json", true},
        {"results/pipelines/a_b/control_report.json", true},
        {"/p/results/pipelines/clean/control_report.json", false},
        {"/p/results/Pipelines/clean_1/control_report.json", false},
        {"/p/results/pipelines/clean_1/Control_Report.json", false},
        {"/p/results/pipelines/clean_1/manifest.json", false},
        {"/p/results/pipelines/clean_1/sub/control_report.json", false},
        {"control_report.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PipelineReportView::handles(c.path), c.claimed) << c.path;
}

TEST_F(PipelineReportViewTest, ReportOfARunThatWroteItsFile) {
    // Stops the test when the shared runs gave no report, since the next line dereferences the
    // result of reading it.
    ASSERT_FALSE(runs_->writtenReport().isEmpty());
    const QJsonObject file = *kivo::io::readJsonObject(runs_->writtenReport());
    auto view = open(runs_->writtenReport());
    // The start time differs from run to run, so the expected header is built from the file
    // instead of being fixed here.
    const QDateTime started = QDateTime::fromString(file["startedUtc"].toString(), Qt::ISODate);
    EXPECT_EQ(header(*view), QString("<b>clean</b> · source policies (csv) · run %1 UTC<br><span "
                                     "style='color:#1f9d6f'><b>Written</b></span> %2")
                                 .arg(started.toUTC().toString("yyyy-MM-dd HH:mm:ss"),
                                      file["outcome"].toString().toHtmlEscaped()));
    EXPECT_TRUE(file["outcome"].toString().startsWith("Wrote 4 model point(s)"));

    // Every line of the file's reconciliation, its difference computed by the view.
    const QJsonArray lines = file["reconciliation"].toArray();
    const QList<QStringList> shown = rows(*view, "reconciliationTable");
    // Fatal on a mismatch, because the loop below indexes both lists with the same k.
    ASSERT_EQ(shown.size(), lines.size());
    const QLocale locale;
    for (int k = 0; k < lines.size(); ++k) {
        const QJsonObject line = lines[k].toObject();
        // The lines come in the order rows, policies, face amount, annual premium. The first two
        // are counts without decimals, the last two are amounts with a dollar sign and two
        // decimals.
        const bool money = k >= 2;
        const auto number = [&](const char* key) {
            const double value = line[key].toDouble();
            return money ? "$" + locale.toString(value, 'f', 2) : locale.toString(value, 'f', 0);
        };
        // The sixth cell is input less output, excluded and rejected. For the rows line that is 6
        // - 4 - 1 - 1 = 0, shown as "0", while an amount of zero reads "$0.00".
        EXPECT_EQ(shown[k],
                  QStringList({QStringList{"Rows", "Policies", "Face amount", "Annual premium"}[k],
                               number("input"), number("output"), number("excluded"),
                               number("rejected"), money ? "$0.00" : "0", "✔ reconciled"}));
    }
    // Each step takes in what the one before let through: 6 rows become 5 after the filter
    // excludes one, then 4 after validation rejects one. A count that does not apply to a step
    // stays blank, not 0.
    EXPECT_EQ(rows(*view, "stepsTable"), QList<QStringList>({{"1 filter: minor", "6", "5", "1", ""},
                                                             {"2 validate", "5", "4", "", "1"}}));
    // Exclusions and rejections share one table, exclusions first, and the first cell tells them
    // apart.
    EXPECT_EQ(rows(*view, "reasonsTable"),
              QList<QStringList>({{"Excluded", "minor", "1"}, {"Rejected", "sex", "1"}}));
    EXPECT_EQ(view->statusText(), "6 in · 4 out · 1 excluded · 1 rejected");
    // Column 6 holds the reconciliation mark, which uses the same green as "Written" in the
    // header.
    auto* check = view->findChild<QTableWidget*>("reconciliationTable")->item(0, 6);
    EXPECT_EQ(check->foreground().color(), QColor("#1f9d6f"));
}

TEST_F(PipelineReportViewTest, ReportOfARunThatWroteNothing) {
    ASSERT_FALSE(runs_->notWrittenReport().isEmpty());
    const QJsonObject file = *kivo::io::readJsonObject(runs_->notWrittenReport());
    auto view = open(runs_->notWrittenReport());
    // Only the verdict and the escaped outcome are matched, which leaves out the run's start time.
    EXPECT_TRUE(header(*view).contains("<span style='color:#c0392b'><b>Not written</b></span> " +
                                       file["outcome"].toString().toHtmlEscaped()));
    EXPECT_TRUE(file["outcome"].toString().startsWith("Not written: 1 row(s) failed validation"));
    EXPECT_EQ(rows(*view, "stepsTable").size(), file["steps"].toArray().size());
}

TEST_F(PipelineReportViewTest, HandWrittenReport) {
    // Gathers the odd inputs in one report: markup characters in names, no start time, a
    // fractional count, a stored difference that is wrong, a measure the view has no label for,
    // and members left out.
    const QJsonObject report{
        {"kind", "pipelineControlReport"},
        {"pipeline", "<odd>"},
        {"source", QJsonObject{{"name", "a&b"}, {"connector", "postgres"}}},
        {"output", QJsonObject{{"written", false}}},
        {"outcome", "Not written: x < y."},
        {"reconciliation",
         QJsonArray{QJsonObject{{"measure", "policies"},
                                {"input", 100},
                                {"output", 90},
                                {"excluded", 6},
                                {"rejected", 4},
                                {"ok", true}},
                    QJsonObject{{"measure", "policies"},
                                {"input", 100.5},
                                {"output", 90},
                                {"excluded", 6},
                                {"rejected", 4},
                                {"ok", false},
                                {"difference", 99}},
                    QJsonObject{{"measure", "faceAmount"},
                                {"input", 1000},
                                {"output", 1500.5},
                                {"excluded", 0},
                                {"rejected", 0},
                                {"ok", false}},
                    QJsonObject{{"measure", "lapses"}, {"input", 3}, {"output", 3}, {"ok", true}}}},
        {"steps",
         QJsonArray{QJsonObject{{"step", "1 map"}, {"rowsIn", 1234567}, {"rowsOut", 1234567}}}},
    };
    auto view = open(writeReport(report));
    // Names and outcome are escaped, so "<odd>" cannot act as a tag. The missing start time leaves
    // an empty string between two spaces, hence "run  UTC".
    EXPECT_EQ(header(*view), "<b>&lt;odd&gt;</b> · source a&amp;b (postgres) · run  UTC<br><span "
                             "style='color:#c0392b'><b>Not written</b></span> Not written: x "
                             "&lt; y.");
    // The second line gives 100.5 - 90 - 6 - 4 = 0.5, so the stored difference of 99 is ignored,
    // and a fractional count gets four decimals. Face amount gives 1000 - 1500.5 = -500.5, with
    // the sign after the dollar. The unknown measure keeps its own name, and its missing counts
    // read as 0.
    EXPECT_EQ(rows(*view, "reconciliationTable"),
              QList<QStringList>(
                  {{"Policies", "100", "90", "6", "4", "0", "✔ reconciled"},
                   {"Policies", "100.5000", "90", "6", "4", "0.5000", "✘ does not reconcile"},
                   {"Face amount", "$1,000.00", "$1,500.50", "$0.00", "$0.00", "$-500.50",
                    "✘ does not reconcile"},
                   {"lapses", "3", "3", "0", "0", "0", "✔ reconciled"}}));
    auto* table = view->findChild<QTableWidget*>("reconciliationTable");
    EXPECT_EQ(table->item(1, 6)->foreground().color(), QColor("#c0392b"));
    EXPECT_EQ(table->item(0, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Missing excluded and rejected counts are blank in this table, unlike in the reconciliation,
    // where they read as 0.
    EXPECT_EQ(rows(*view, "stepsTable"),
              QList<QStringList>({{"1 map", "1,234,567", "1,234,567", "", ""}}));
    EXPECT_TRUE(rows(*view, "reasonsTable").isEmpty());
    // The totals stay at 0 although the policies lines have an input of 100 and more, so the
    // status does not draw on those lines.
    EXPECT_EQ(view->statusText(), "0 in · 0 out · 0 excluded · 0 rejected");
}

// Names and the outcome quoted from the report read as they are, line breaks kept (the header
// reads "run UTC" as the report has no start time).
TEST_F(PipelineReportViewTest, TheHeaderReadsAsTheReportsTexts) {
    using kivo::studio::test::kBrokenName;
    using kivo::studio::test::kHeadlineMarkup;
    // The line break sits inside the outcome, so the test also shows that it survives into the
    // rich text, where a bare newline would otherwise collapse into a space.
    const QString outcome = "Not written: " + kHeadlineMarkup + "\nsee the rejected rows";
    auto view = open(writeReport({{"kind", "pipelineControlReport"},
                                  {"pipeline", kBrokenName},
                                  {"source", QJsonObject{{"name", "a&b"}, {"connector", "csv"}}},
                                  {"output", QJsonObject{{"written", false}}},
                                  {"outcome", outcome}}));
    // Compares the text as displayed: escapes are resolved, the line break tag becomes a newline,
    // and the two spaces before "UTC" collapse into one.
    EXPECT_EQ(kivo::studio::test::shownText(view->findChild<QLabel*>("pipelineOutcome")),
              kBrokenName + " · source a&b (csv) · run UTC\nNot written " + outcome);
}

// A report in the project folder may hold an outcome of megabytes: with spaces, without any,
// or of thousands of lines. The view shows its start with a note, in bounded time and memory
// (the header and the cells hold a bounded text), and stays within the screen.
TEST_F(PipelineReportViewTest, AHugeOutcomeIsCutAndTheViewStaysWithinTheScreen) {
    using kivo::studio::kShownCharacters;
    // The sizes lead straight to the notes: 5 characters × 760,000 is 3,800,000. The run of Z
    // gives word wrap no place to break. The last case is short in characters but long in lines,
    // and its note leaves 8 of the 3,000 lines shown.
    const struct {
        const char* name;
        QString outcome;
        const char* note;
    } cases[] = {
        {"words", QString("word ").repeated(760000), "[cut: 3,800,000 characters in all]"},
        {"no spaces", QString(100000, 'Z'), "[cut: 100,000 characters in all]"},
        {"lines", QString("a\n").repeated(3000), "[lines left out: 2,992]"},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same outcome also serves as a step name, so a table cell meets the huge text as well
        // as the header.
        auto view = open(
            writeReport({{"kind", "pipelineControlReport"},
                         {"pipeline", "p"},
                         {"outcome", c.outcome},
                         {"steps", QJsonArray{QJsonObject{{"step", c.outcome}, {"rowsIn", 1}}}}}));
        const auto* label = view->findChild<QLabel*>("pipelineOutcome");
        // The outcome's start and its note, an invisible break every few dozen characters, and
        // the header's other texts and markup.
        EXPECT_LE(label->text().size(), 2 * kShownCharacters + 400);
        EXPECT_TRUE(kivo::studio::test::shownText(label).contains(c.note));
        EXPECT_LE(rows(*view, "stepsTable").first().first().size(), kivo::kTextLimit);

        // The size hints are read only once the window is on screen, when Qt has polished the
        // widgets and applied their layouts.
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The minimum hint limits how far a window can shrink and the size hint is what it opens
        // at, so both must fit the screen.
        EXPECT_LE(view->minimumSizeHint().width(), screen.width());
        EXPECT_LE(view->minimumSizeHint().height(), screen.height());
        EXPECT_LE(view->sizeHint().width(), screen.width());
        EXPECT_LE(view->sizeHint().height(), screen.height());
    }
}

TEST_F(PipelineReportViewTest, FailuresChangeNothing) {
    // Built directly rather than through open(), which would expect the load to succeed. The
    // folder x_1 is not created, so the file cannot be found.
    PipelineReportView missing(dir_.filePath("results/pipelines/x_1/control_report.json"), nullptr);
    EXPECT_EQ(missing.reload(),
              "File not found: " + QDir::toNativeSeparators(
                                       dir_.filePath("results/pipelines/x_1/control_report.json")));
    EXPECT_FALSE(missing.canSave());

    const QString path = writeReport({{"kind", "pipelineControlReport"}, {"pipeline", "kept"}});
    auto view = open(path);
    // The kind must match exactly: one report has it with a capital P, the other has none. Both
    // replace the file that the open view has already loaded.
    for (const QJsonObject& other :
         {QJsonObject{{"kind", "PipelineControlReport"}}, QJsonObject{{"pipeline", "no kind"}}}) {
        kivo::io::writeJsonObject(path, other);
        EXPECT_EQ(view->reload(),
                  QDir::toNativeSeparators(path) + " is not a pipeline control report.");
        // The kind has to be checked before any widget is touched, or a refused reload would wipe
        // the report still on show.
        EXPECT_TRUE(header(*view).startsWith("<b>kept</b>"));
    }
}

// A report of millions of rows opens showing the first of them and a last row that counts the
// others: what the view holds is bounded by what it shows, not by the file.
TEST_F(PipelineReportViewTest, AReportOfMillionsOfRowsShowsTheFirstAndCountsTheRest) {
    constexpr int kShown = PipelineReportView::kShownRows;
    // One section of a report grown past the row limit. The flag map tells whether the section is
    // a JSON object of name and count or an array, and lastShown is the row expected just above
    // the counting row.
    struct Case {
        const char* key;
        QByteArray entry; // %1, where it has one, the entry's number
        const char* table;
        bool map;
        int entries;
        QStringList lastShown;
        QString leftOut;
    };
    // Entries are numbered from 0, so the last of the 1,000 shown is number 999, and 4,000,000 -
    // 1,000 leaves 3,999,000 in the note. The last case has one entry over the limit, the smallest
    // report that needs a counting row.
    const Case cases[] = {
        {"steps",
         "{}",
         "stepsTable",
         false,
         4'000'000,
         {"", "0", "0", "", ""},
         "… 3,999,000 more step(s) not shown"},
        {"reconciliation",
         R"({"measure": "m%1", "input": 1, "output": 1, "ok": true})",
         "reconciliationTable",
         false,
         1'000'000,
         {"m999", "1", "1", "0", "0", "0", "✔ reconciled"},
         "… 999,000 more line(s) not shown"},
        {"excludedByReason",
         R"("r%1": 1)",
         "reasonsTable",
         true,
         1'500'000,
         {"Excluded", "r0999", "1"},
         "… 1,499,000 more reason(s) not shown"},
        {"rejectedByRule",
         R"("%1": 2)",
         "reasonsTable",
         true,
         kShown + 1,
         {"Rejected", "0999", "2"},
         "… 1 more rule(s) not shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The JSON is put together as bytes, so the test does not build a tree of millions of
        // values itself. The raw string ends by opening the quote around the key, and the next
        // piece closes it.
        QByteArray file = QByteArray(R"({"kind": "pipelineControlReport", ")") + c.key + "\": ";
        file += c.map ? '{' : '[';
        for (int k = 0; k < c.entries; ++k) {
            if (k > 0)
                file += ',';
            // Names in an object are padded to four digits, so that the first thousand are the
            // same in file order and in sorted order: "0000" to "0999" come before every name
            // starting with another digit. Unpadded, "10" would sort before "2".
            file += c.entry.contains("%1")
                        ? QString::fromUtf8(c.entry).arg(k, c.map ? 4 : 1, 10, QChar(u'0')).toUtf8()
                        : c.entry;
        }
        file += c.map ? "}}" : "]}";
        kivo::test::writeRaw(reportPath(), file);
        auto view = open(reportPath());
        const QList<QStringList> shown = rows(*view, c.table);
        // Each file fills a single section, so even the table shared by exclusions and rejections
        // holds just the limit plus the counting row.
        ASSERT_EQ(shown.size(), kShown + 1);
        EXPECT_EQ(shown.at(kShown - 1), c.lastShown);
        EXPECT_EQ(shown.back(), QStringList{c.leftOut});
    }
}

// Counts of reasons that become the same text once cut add up, held at the largest count
// rather than wrapping round to a negative one.
TEST_F(PipelineReportViewTest, ReasonsCutAlikeAddUpWithoutOverflowing) {
    // Ten characters over the limit, so the final "a" or "b" that tells the two reasons apart
    // falls in the part that is cut.
    const QString reason(kivo::kTextLimit + 10, u'r');
    auto view = open(writeReport(
        {{"kind", "pipelineControlReport"},
         {"excludedByReason", QJsonObject{{reason + "a", 9e18}, {reason + "b", 9e18}}}}));
    const QList<QStringList> shown = rows(*view, "reasonsTable");
    ASSERT_EQ(shown.size(), 1);
    // Each 9e18 fits a signed 64-bit integer, but their sum of 1.8e19 does not, so the count stops
    // at the largest value, 2^63 - 1.
    EXPECT_EQ(shown.front().back(), "9,223,372,036,854,775,807");
}

} // namespace
