/*
 * Runs whole pipelines in a small project and checks what they leave behind: the model point file,
 * the run folder and the outcome sentence. The fixture writes the source definition, and each of
 * its tests adds a pipeline definition and calls runPipeline, mostly with a fixed clock so that
 * folder names and times can be predicted. A run that is blocked still succeeds as a call and says
 * why in its outcome; an error is kept for runs that could not be carried out. The tests at the
 * end need no project: they call the reconciliation and read-back functions directly with numbers
 * close to their tolerances.
 */
#include "pipelines/run_pipeline.h"

#include "core/build_info.h"
#include "core/json_file.h"
#include "core/model_point_file.h"
#include "pipelines/output/model_point_output.h"
#include "pipelines/output/pipeline_controls.h"
#include "pipelines/output/pipeline_totals.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::PipelineProject;
using kivo::storage::testing::testDataPath;

namespace {

// Text that does not parse gives an empty array, so a typo in a step list shows up as a pipeline
// without steps and not as a parse error.
QJsonArray array(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// expected content fails visibly.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Run folders are named after this moment: a pipeline called golden that starts here writes to
// golden_20250131-090500. The time is UTC so that the name does not depend on the time zone of the
// machine.
const QDateTime kStart(QDate(2025, 1, 31), QTime(9, 5, 0), Qt::UTC);

// A clock that starts at kStart and moves on seven seconds a reading.
RunClock steppingClock() {
    // The count lives behind a shared pointer so that copies of the clock go on from the same
    // reading. The first reading is 09:05:00, the second 09:05:07.
    auto readings = std::make_shared<int>(0);
    return [readings] { return kStart.addSecs(7 * (*readings)++); };
}

// The policies of the test data: one minor (P005) and one row without sex (P006).
const char* kCleaningSteps = R"j([
    {"type": "filter", "where": "AGE_AT_ENTRY >= 18", "reason": "minor"},
    {"type": "validate", "rules": [{"name": "sex", "notNull": ["SEX"]},
                                   {"check": "SUM_ASSURED > 0"}]}
])j";

// Gives each test a project of its own with the policies source in place, and a known user in the
// environment because the manifest records who ran the pipeline. The environment belongs to the
// whole process, so whatever a test changes there has to be put back in TearDown.
class PipelineOutput : public ::testing::Test {
protected:
    void SetUp() override {
        previousUser_ = qgetenv("USER");
        previousUserName_ = qgetenv("USERNAME");
        qputenv("USER", "actuary");
        project_.writeSource("policies", project_.csvSource("policies.csv"));
    }
    void TearDown() override {
        qputenv("USER", previousUser_);
        // A null value means the variable was not set at all, which is different from set but
        // empty, so it is removed again and not set to an empty text.
        if (previousUserName_.isNull())
            qunsetenv("USERNAME");
        else
            qputenv("USERNAME", previousUserName_);
    }

    // Writes the pipeline definition and runs it at once, each time with a fresh clock starting at
    // kStart. The name goes into both the definition file and the run folder, so a test that runs
    // twice under one name overwrites the definition and gets a second folder with a suffix.
    // Callers write this->run because their local result is also called run and hides the method.
    Outcome<PipelineReport> run(const char* steps, const QJsonObject& controls = {},
                                const QString& name = "golden") {
        project_.writePipeline(name, PipelineProject::pipeline("policies", array(steps), controls));
        return runPipeline(project_.root(), name, steppingClock());
    }

    // A file that cannot be read marks the test as failed but does not stop it; the empty object
    // returned lets the checks that follow run on without a crash.
    QJsonObject readJson(const QString& path) {
        const auto object = io::readJsonObject(path);
        EXPECT_TRUE(object.ok()) << object.error.toStdString();
        return object.value.value_or(QJsonObject());
    }

    PipelineProject project_;
    QByteArray previousUser_;
    QByteArray previousUserName_;
};

TEST_F(PipelineOutput, PassingRunWritesTheRunFolderAndTheModelPointFile) {
    const auto run = this->run(kCleaningSteps);
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    const PipelineReport& report = *run;
    EXPECT_TRUE(report.written);
    EXPECT_EQ(report.outcome, "Wrote 4 model point(s) to data/modelpoints/out.csv. Excluded 1, "
                              "rejected 1; reconciled.");
    // By hand from the test data: P005 (age 17) is excluded, P006 (no sex) rejected.
    const QList<PipelineReport::Reconciliation> lines{
        {"rows", 6, 4, 1, 1, true},
        {"policies", 9, 7, 1, 1, true},
        {"faceAmount", 1015000, 875000, 20000, 120000, true},
        {"annualPremium", 14453.25, 12803.25, 150, 1500, true},
    };
    // Each line holds input, output, excluded and rejected, and the last three must add up to the
    // first: 875000 + 20000 + 120000 = 1015000 for the face amount, 12803.25 + 150 + 1500 =
    // 14453.25 for the premium.
    EXPECT_EQ(report.reconciliation, lines);

    const QString folder = project_.path("results/pipelines/golden_20250131-090500");
    EXPECT_EQ(report.runFolder, folder);
    const QString target = project_.path("data/modelpoints/out.csv");
    const auto points = ModelPointFile::load(target);
    ASSERT_TRUE(points.ok()) << points.error.toStdString();
    ASSERT_EQ(points->points.size(), 4);
    // Amounts are per policy, so each is multiplied by the policy count of its model point before
    // it is added. This repeats from the written file what the report claims for the output.
    double policies = 0, face = 0, premium = 0;
    for (const ModelPoint& point : points->points) {
        policies += point.initPols;
        face += point.sumAssured * point.initPols;
        premium += point.annualPrem * point.initPols;
    }
    EXPECT_EQ(policies, report.outputTotals.policies);
    EXPECT_EQ(face, report.outputTotals.faceAmount);
    EXPECT_EQ(premium, report.outputTotals.annualPremium);
    // The hash in the report has to be that of the file as it lies on disk, since it is what ties
    // the report to the file later.
    EXPECT_EQ(report.outputSha256, fileSha256(target));

    // The run folder, byte for byte; hashes and build ids vary with the checkout.
    const QMap<QString, QString> fields{
        {"@DATA_SHA@", fileSha256(project_.path("data/policies.csv"))},
        {"@PIPELINE_SHA@", fileSha256(project_.path("data/pipelines/golden.pipeline.json"))},
        {"@SOURCE_SHA@", fileSha256(project_.path("data/sources/policies.source.json"))},
        {"@OUTPUT_SHA@", report.outputSha256},
        {"@VERSION@", build::version()},
        {"@COMMIT@", build::gitCommit()},
    };
    // In name order, as entryList returns them by default. Comparing the whole list also catches a
    // file that should not be there.
    const QStringList files{"control_report.json", "excluded.csv", "manifest.json", "rejected.csv"};
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
    for (const QString& file : files) {
        // The golden files hold placeholders where a value depends on the checkout. They are
        // filled in before the comparison, so everything else has to match exactly, including line
        // ends and the order of keys.
        QString expected = QString::fromUtf8(contentOf(testDataPath("golden_run/" + file)));
        for (auto it = fields.begin(); it != fields.end(); ++it)
            expected.replace(it.key(), it.value());
        EXPECT_EQ(QString::fromUtf8(contentOf(QDir(folder).filePath(file))), expected)
            << file.toStdString();
    }
    // The control report must also be readable by the program's own reader, not only equal to the
    // golden text.
    EXPECT_EQ(PipelineReport::fromJson(readJson(QDir(folder).filePath("control_report.json")))
                  .outcome,
              report.outcome);
}

TEST_F(PipelineOutput, FailedControlWritesNoModelPointFileAndKeepsTheOldOne) {
    // Stands for the result of an earlier run. A blocked run must leave it as it is, because
    // replacing or deleting it would lose the last good file.
    project_.writeFile("data/modelpoints/out.csv", "earlier file\n");
    // A sql step that drops the minor: rows are not reconciled, the amounts are.
    const auto run = this->run(R"j([{"type": "sql", "sql": "SELECT * FROM input WHERE AGE_AT_ENTRY >= 18"}])j");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    EXPECT_FALSE(run->written);
    // The sql step removes P005 without recording it as excluded, so the missing policy, its 20000
    // of face amount and its 150 of premium appear as unexplained differences.
    EXPECT_EQ(run->outcome,
              "Not written: reconciliation failed (policies differs by 1.00; faceAmount differs "
              "by 20000.00; annualPremium differs by 150.00). Rows were lost or created by a "
              "step; use filter or validate steps to remove rows.");
    // The first line is policies and not rows: with a sql step in the pipeline the row line is
    // left out altogether.
    EXPECT_EQ(run->reconciliation.first().measure, "policies");
    EXPECT_EQ(contentOf(project_.path("data/modelpoints/out.csv")), "earlier file\n");
    const QJsonObject manifest = readJson(QDir(run->runFolder).filePath("manifest.json"));
    // The manifest still names the intended target, but with an empty hash and written set to
    // false, so it cannot be mistaken for the record of a file.
    EXPECT_EQ(manifest["output"].toObject(),
              (QJsonObject{{"path", "data/modelpoints/out.csv"}, {"sha256", ""}, {"written", false}}));
    // Without a filter or validate step there is nothing to export, so neither file is made. The
    // control report is written even though the run was blocked.
    EXPECT_FALSE(QFileInfo::exists(QDir(run->runFolder).filePath("rejected.csv")));
    EXPECT_FALSE(QFileInfo::exists(QDir(run->runFolder).filePath("excluded.csv")));
    EXPECT_TRUE(QFileInfo::exists(QDir(run->runFolder).filePath("control_report.json")));
}

// Only the exact word "fail" makes rejected rows block the output. An absent key, "continue" and
// "FAIL" in capitals all let the run write its file. Under "fail", a failed reconciliation is
// reported ahead of the rejected rows, and excluded rows do not count as rejected: in the last
// case the filter takes out P006, so 6 - 1 = 5 points are written.
TEST_F(PipelineOutput, OnRejectedChoices) {
    struct Case {
        const char* onRejected; // null: the key is absent
        const char* steps;
        QString outcome;
    };
    const QString written = "Wrote 4 model point(s) to data/modelpoints/out.csv. Excluded 1, "
                            "rejected 1; reconciled.";
    const Case cases[] = {
        {nullptr, kCleaningSteps, written},
        {"continue", kCleaningSteps, written},
        {"FAIL", kCleaningSteps, written},
        {"fail", kCleaningSteps,
         "Not written: 1 row(s) failed validation and the pipeline is set to fail on rejected rows."},
        {"fail",
         R"j([{"type": "validate", "rules": [{"notNull": ["SEX"]}]},
              {"type": "sql", "sql": "SELECT * FROM input WHERE AGE_AT_ENTRY >= 18"}])j",
         "Not written: reconciliation failed (policies differs by 1.00; faceAmount differs by "
         "20000.00; annualPremium differs by 150.00). Rows were lost or created by a step; use "
         "filter or validate steps to remove rows."},
        {"fail",
         R"j([{"type": "filter", "where": "SEX IS NOT NULL"},
              {"type": "validate", "rules": [{"check": "SUM_ASSURED > 0"}]}])j",
         "Wrote 5 model point(s) to data/modelpoints/out.csv. Excluded 1, rejected 0; "
         "reconciled."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Removes what the case before wrote; otherwise the existence check at the end of the loop
        // could pass on an old file.
        QFile::remove(project_.path("data/modelpoints/out.csv"));
        QJsonObject controls;
        // A null pointer leaves the key out, which is not the same as passing an empty word.
        if (c.onRejected)
            controls.insert("onRejected", c.onRejected);
        // Each case gets its own pipeline name, choice1 to choice6, and so its own definition and
        // run folder.
        const auto run = this->run(c.steps, controls, QStringLiteral("choice%1").arg(++n));
        ASSERT_TRUE(run.ok()) << run.error.toStdString();
        EXPECT_EQ(run->outcome, c.outcome) << (c.onRejected ? c.onRejected : "absent");
        // The expected sentence also tells whether a file should exist, so the flag, the text and
        // the disk are checked against each other.
        EXPECT_EQ(run->written, c.outcome.startsWith("Wrote"));
        EXPECT_EQ(QFileInfo::exists(project_.path("data/modelpoints/out.csv")), run->written);
    }
}

// An output that cannot be loaded as model points blocks the file but is no error of the run. The
// first case maps every column away but the policy number, so required columns are missing; the
// second has the columns but puts text where the age should be a number.
TEST_F(PipelineOutput, OutputsThatAreNoModelPointFile) {
    struct Case {
        const char* steps;
        QString outcome;
    };
    const Case cases[] = {
        {R"j([{"type": "map", "columns": {"POL_NUMBER": "POL_NUMBER"}}])j",
         "Not written: the output is not a valid model point file: data/modelpoints/out.csv: "
         "missing required column(s) AGE_AT_ENTRY, SUM_ASSURED, ANNUAL_PREM. Accepted names "
         "include: "},
        {R"j([{"type": "derive", "columns": {"AGE_AT_ENTRY": "'old'"}}])j",
         "Not written: the output is not a valid model point file: data/modelpoints/out.csv"},
    };
    for (const Case& c : cases) {
        const auto run = this->run(c.steps);
        ASSERT_TRUE(run.ok()) << run.error.toStdString();
        // Only the beginning is compared, since the message goes on with details such as the list
        // of accepted column names.
        EXPECT_TRUE(run->outcome.startsWith(c.outcome)) << run->outcome.toStdString();
        EXPECT_FALSE(run->written);
        EXPECT_FALSE(QFileInfo::exists(project_.path("data/modelpoints/out.csv")));
    }
}

// The file format follows from the extension of the target, and the case of its letters must not
// matter. A target ending in .RPT has to get the NUMLINES layout and not plain CSV.
TEST_F(PipelineOutput, RptTargetInCapitals) {
    QJsonObject pipeline = PipelineProject::pipeline(
        "policies", array(R"j([{"type": "filter", "where": "SEX IS NOT NULL"}])j"));
    // Replaces the output that the helper put in, so it has to come before the definition is
    // written.
    pipeline["output"] = QJsonObject{{"modelPointFile", "data/modelpoints/OUT.RPT"}};
    project_.writePipeline("rpt", pipeline);
    const auto run = runPipeline(project_.root(), "rpt");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    EXPECT_TRUE(run->written) << run->outcome.toStdString();
    const QByteArray bytes = contentOf(project_.path("data/modelpoints/OUT.RPT"));
    EXPECT_TRUE(bytes.startsWith("NUMLINES")) << bytes.left(40).toStdString();
    const auto points = ModelPointFile::load(project_.path("data/modelpoints/OUT.RPT"));
    ASSERT_TRUE(points.ok()) << points.error.toStdString();
    // Six policies less P006, which has no sex. Loading the file shows that the reader accepts the
    // capitals as well.
    EXPECT_EQ(points->points.size(), 5);
}

TEST_F(PipelineOutput, RunFolderExports) {
    // A validate step that rejects nothing still leaves its file, with the header alone; rows
    // that two steps with other columns reject meet by name.
    const auto run = this->run(R"j([
        {"type": "validate", "rules": [{"check": "SUM_ASSURED > 0"}]},
        {"type": "validate", "rules": [{"name": "age", "check": "AGE_AT_ENTRY < 60"},
                                       {"name": "sex", "notNull": ["SEX"]}]}
    ])j");
    ASSERT_TRUE(run.ok());
    // P004 is 61 and breaks the age rule; P006 is 55 and passes it but has no sex. Each row starts
    // with the name of the rule that rejected it.
    EXPECT_EQ(contentOf(QDir(run->runFolder).filePath("rejected.csv")),
              "rejected_because,POL_NUMBER,SPCODE,AGE_AT_ENTRY,SEX,SMOKER_STAT,SUM_ASSURED,"
              "ANNUAL_PREM,INIT_POLS\n"
              "age,P004,2,61,M,N,75000,1800.75,3\n"
              "sex,P006,3,55,,N,120000,1500,1\n");
    const auto nothing = this->run(R"j([{"type": "validate", "rules": [{"check": "TRUE"}]},
                                        {"type": "map", "columns": {"X": "POL_NUMBER"}},
                                        {"type": "validate", "rules": [{"check": "X <> 'P001'"}]}])j",
                                   {}, "mixed");
    ASSERT_TRUE(nothing.ok());
    // The first step rejects nothing but still adds its eight source columns to the header, and X
    // from the last step follows them. The row of P001 therefore has eight empty fields before its
    // X. A rule without a name is listed under the text of its check.
    EXPECT_EQ(contentOf(QDir(nothing->runFolder).filePath("rejected.csv")),
              "rejected_because,POL_NUMBER,SPCODE,AGE_AT_ENTRY,SEX,SMOKER_STAT,SUM_ASSURED,"
              "ANNUAL_PREM,INIT_POLS,X\n"
              "X <> 'P001',,,,,,,,,P001\n");
    const auto empty = this->run(R"j([{"type": "validate", "rules": [{"check": "TRUE"}]}])j", {},
                                 "clean");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(contentOf(QDir(empty->runFolder).filePath("rejected.csv")),
              "rejected_because,POL_NUMBER,SPCODE,AGE_AT_ENTRY,SEX,SMOKER_STAT,SUM_ASSURED,"
              "ANNUAL_PREM,INIT_POLS\n");
    // No filter step ran, so there is no file for excluded rows, whereas the validate step left
    // its header-only file.
    EXPECT_FALSE(QFileInfo::exists(QDir(empty->runFolder).filePath("excluded.csv")));
}

// The folder name is exact only to the second, so runs with equal start times would collide. Later
// ones get _2, _3 and so on, and no run may write into the folder of another.
TEST_F(PipelineOutput, TwoRunsInOneSecondKeepTheirOwnFolders) {
    project_.writePipeline("p", PipelineProject::pipeline("policies", array(kCleaningSteps)));
    const RunClock frozen = [] { return kStart; };
    QStringList folders;
    for (int i = 0; i < 3; ++i) {
        const auto run = runPipeline(project_.root(), "p", frozen);
        ASSERT_TRUE(run.ok()) << run.error.toStdString();
        folders.append(QDir(project_.root()).relativeFilePath(run->runFolder));
    }
    EXPECT_EQ(folders, (QStringList{"results/pipelines/p_20250131-090500",
                                    "results/pipelines/p_20250131-090500_2",
                                    "results/pipelines/p_20250131-090500_3"}));
    // Four files in each folder show that every run wrote its full set and that none was spread
    // over two folders.
    for (const QString& folder : folders)
        EXPECT_EQ(QDir(project_.path(folder)).entryList(QDir::Files).size(), 4) << folder.toStdString();
}

// The manifest must describe the definitions the run worked with. If it hashed the files only when
// it was written, an edit made during a long run would be recorded as if it had been used.
TEST_F(PipelineOutput, ManifestHashesTheDefinitionsAsTheRunReadThem) {
    const QString pipelineFile = project_.path("data/pipelines/golden.pipeline.json");
    const QString sourceFile = project_.path("data/sources/policies.source.json");
    project_.writePipeline("golden", PipelineProject::pipeline("policies", array(kCleaningSteps)));
    // Taken before the run, because the clock below overwrites both files.
    const QString pipelineRead = fileSha256(pipelineFile);
    const QString sourceRead = fileSha256(sourceFile);
    // The definitions are edited while the run goes on (when it reads its clock at the end).
    int readings = 0;
    const RunClock clock = [&] {
        // The first reading is the start and the second the end. By then the steps are done but
        // the manifest is not yet written, which is the moment when an edit could slip into it.
        if (readings++ == 1) {
            project_.writeFile("data/pipelines/golden.pipeline.json", "{\"edited\": true}");
            project_.writeFile("data/sources/policies.source.json", "{\"edited\": true}");
        }
        return kStart;
    };
    const auto run = runPipeline(project_.root(), "golden", clock);
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    // With fewer readings the edit would never have happened and the checks below would prove
    // nothing.
    ASSERT_EQ(readings, 2);
    const QJsonObject manifest = readJson(QDir(run->runFolder).filePath("manifest.json"));
    EXPECT_EQ(manifest["pipelineFile"].toObject(),
              (QJsonObject{{"path", "data/pipelines/golden.pipeline.json"}, {"sha256", pipelineRead}}));
    EXPECT_EQ(manifest["sourceFile"].toObject(),
              (QJsonObject{{"path", "data/sources/policies.source.json"}, {"sha256", sourceRead}}));
    // Confirms that the file on disk did change, so the equal hashes above cannot come from an
    // edit that failed.
    EXPECT_NE(fileSha256(pipelineFile), pipelineRead);
}

// USER is asked first, then USERNAME, and with neither set the manifest holds an empty user and
// the run still succeeds. Both variables are changed here and restored by TearDown.
TEST_F(PipelineOutput, ManifestUserFallsBackToUserName) {
    qunsetenv("USER");
    qputenv("USERNAME", "analyst");
    auto run = this->run("[]");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(readJson(QDir(run->runFolder).filePath("manifest.json"))["user"], "analyst");
    qunsetenv("USERNAME");
    run = this->run("[]", {}, "nobody");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(readJson(QDir(run->runFolder).filePath("manifest.json"))["user"], "");
}

TEST_F(PipelineOutput, RunFolderThatCannotBeCreated) {
    // A plain file called results stops the folder of that name from being made, which works on
    // any platform and needs no change of permissions.
    project_.writeFile("results", "a file where the results folder goes");
    const auto run = this->run(kCleaningSteps);
    // Here the run itself fails with an error, unlike the blocked runs above, and it must not
    // leave a model point file without a run folder to explain it.
    EXPECT_EQ(run.error, QStringLiteral("Cannot create %1.")
                             .arg(QDir::toNativeSeparators(project_.path("results/pipelines"))));
    EXPECT_FALSE(QFileInfo::exists(project_.path("data/modelpoints/out.csv")));
}

// The arguments after the measure are input, output, excluded, rejected and the fixed tolerance. A
// billionth of the measure is allowed on top of that, so that rounding in very large sums does not
// block a run.
TEST(Reconciliation, RelativeAllowanceOnTopOfTheFixedTolerance) {
    PipelineReport report;
    reconcileMeasure(report, "faceAmount", 1000, 999.996, 0, 0, 0.01);
    reconcileMeasure(report, "faceAmount", 1000, 999.98, 0, 0, 0.01);
    reconcileMeasure(report, "rows", 10, 7, 2, 1, 0);
    // For 3e9 the relative part is 3, so a difference of 2.9 passes and 3.1 does not, although the
    // fixed tolerance is next to nothing.
    reconcileMeasure(report, "policies", 3e9, 3e9 - 2.9, 0, 0, 1e-9);
    reconcileMeasure(report, "policies", 3e9, 3e9 - 3.1, 0, 0, 1e-9);
    QList<bool> ok;
    for (const auto& line : report.reconciliation)
        ok.append(line.ok);
    EXPECT_EQ(ok, (QList<bool>{true, false, true, true, false}));
    report.reconciliation.removeFirst();
    // The lines left are a failure, two passes and a failure. Only the failing ones are named, in
    // their order and with two decimals.
    EXPECT_EQ(*blockingOutcome(report, {}),
              "Not written: reconciliation failed (faceAmount differs by 0.02; policies differs "
              "by 3.10). Rows were lost or created by a step; use filter or validate steps to "
              "remove rows.");
}

// Each measure's tolerance, just inside and just outside, on input totals of 10 rows, 10
// policies, a face amount of 1000 and a premium of 100 (allowances 0 + 1e-8 rows, 1e-9 + 1e-8
// policies, 0.01 + 1e-6 face, 0.01 + 1e-7 premium). The output carries the difference; every
// other measure reconciles.
TEST(Reconciliation, EachMeasureHasItsOwnTolerance) {
    const PipelineReport::Totals input{10, 10, 1000, 100, true};
    const struct {
        const char* measure;
        double difference;
        bool ok;
    } cases[] = {
        {"rows", 0, true},
        {"rows", 1, false},
        {"rows", -1, false},
        {"policies", 1.05e-8, true},
        {"policies", 1.15e-8, false},
        {"faceAmount", 0.01, true},
        {"faceAmount", -0.01, true},
        {"faceAmount", 0.0102, false},
        {"faceAmount", -0.0102, false},
        {"annualPremium", 0.01, true},
        {"annualPremium", 0.0101, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.measure << " " << c.difference);
        PipelineReport report;
        report.inputTotals = input;
        report.outputTotals = input;
        PipelineReport::Totals& output = report.outputTotals;
        const QString measure = QString::fromLatin1(c.measure);
        // Taking the difference from the output makes input less output equal to it, sign
        // included. Rows are whole numbers, hence the cast.
        if (measure == "rows")
            output.rows -= qint64(c.difference);
        else if (measure == "policies")
            output.policies -= c.difference;
        else if (measure == "faceAmount")
            output.faceAmount -= c.difference;
        else
            output.annualPremium -= c.difference;
        reconcileTotals(report, true);
        QStringList measures;
        for (const PipelineReport::Reconciliation& line : report.reconciliation) {
            measures.append(line.measure);
            // The line under test must match the case, and the other three must pass whatever the
            // case is.
            EXPECT_EQ(line.ok, line.measure != measure || c.ok) << line.measure.toStdString();
        }
        EXPECT_EQ(measures, (QStringList{"rows", "policies", "faceAmount", "annualPremium"}));
    }
}

// Rows drop from 10 to 3, but the false passed here says they are not to be reconciled. Amounts
// are compared only if both sides have them, and the input has none. That leaves the policies
// alone.
TEST(Reconciliation, LinesFollowTheMeasuresThatApply) {
    PipelineReport report;
    report.inputTotals = {10, 10, 0, 0, false};
    report.outputTotals = {3, 10, 5, 5, true};
    reconcileTotals(report, false);
    ASSERT_EQ(report.reconciliation.size(), 1);
    EXPECT_EQ(report.reconciliation.first(),
              (PipelineReport::Reconciliation{"policies", 10, 10, 0, 0, true}));
}

TEST(ReadBack, AllowsSummationOrderOnLargePortfolios) {
    // Two million policies with averaged amounts (as a group step leaves them): the database adds
    // them in its own order, the read-back in file order, and the two totals part in their last
    // digits.
    QList<ModelPoint> points(2000000);
    // The fixed seed gives the same sequence of numbers on every run, so a failure can be
    // repeated.
    std::mt19937_64 random(20250131);
    std::uniform_real_distribution<double> amount(1e4, 2e6);
    const double counts[] = {1.0, 2.0, 3.5};
    // The wider type loses less to rounding and plays the part of the database total, which was
    // added up in another order.
    long double exactPolicies = 0;
    long double exactFace = 0;
    long double exactPremium = 0;
    for (ModelPoint& point : points) {
        point.sumAssured = std::round(amount(random) * 100.0) / 100.0;
        // A premium of 1.2 percent, rounded to the cent: 10000 gives 12000 / 100 = 120.
        point.annualPrem = std::round(point.sumAssured * 1.2) / 100.0;
        point.initPols = counts[random() % 3];
        exactPolicies += point.initPols;
        exactFace += point.sumAssured * point.initPols;
        exactPremium += point.annualPrem * point.initPols;
    }
    PipelineReport::Totals output{2000000, double(exactPolicies), double(exactFace),
                                  double(exactPremium), true};
    double fileOrder = 0;
    for (const ModelPoint& point : points)
        fileOrder += point.sumAssured * point.initPols;
    ASSERT_GT(std::fabs(fileOrder - output.faceAmount), 0.01)
        << "the orders must differ by more than the fixed cent for this case to show anything";
    EXPECT_EQ(readBackMismatch(points, output), std::nullopt);

    // The total is about 4.4e12, so this adds some 8,700. The allowance must absorb rounding noise
    // but not a real shift of two billionths.
    output.faceAmount += output.faceAmount * 2e-9;
    EXPECT_NE(readBackMismatch(points, output), std::nullopt);
}

// The first point keeps its default count of one policy, so the totals are 1 + 2 = 3 policies,
// 1000 + 2 * 500 = 2000 of face amount and 10 + 2 * 5 = 20 of premium.
TEST(ReadBack, MismatchNamesEveryTotal) {
    QList<ModelPoint> points(2);
    points[0].sumAssured = 1000;
    points[0].annualPrem = 10;
    points[1].sumAssured = 500;
    points[1].annualPrem = 5;
    points[1].initPols = 2;
    EXPECT_EQ(readBackMismatch(points, {2, 3, 2000, 20, true}), std::nullopt);
    // Only the face amount is off, by two cents against a tolerance of one, yet the message lists
    // all three totals so that the reader sees which ones agree.
    EXPECT_EQ(readBackMismatch(points, {2, 3, 2000.02, 20, true}),
              "Not written: the model point file would not carry the reconciled totals (policies "
              "3.000000 vs 3.000000, face 2000.00 vs 2000.02, premium 20.00 vs 20.00).");
    EXPECT_EQ(readBackMismatch(points, {2, 3, 99, 99, false}), std::nullopt)
        << "without amounts only the policies are compared";
    // A file that reads back empty must not pass just because there are no amounts to compare; the
    // policy count catches it.
    EXPECT_EQ(readBackMismatch({}, {2, 3, 0, 0, false}),
              "Not written: the model point file would not carry the reconciled totals (policies "
              "0.000000 vs 3.000000, face 0.00 vs 0.00, premium 0.00 vs 0.00).");
}

} // namespace
