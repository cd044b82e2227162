/*
 * Writes study results to a run folder and checks the exact text of its CSV tables, the manifest's
 * content and the errors given when the folder cannot be made. WrittenGolden runs the small golden
 * study, assembles it and fixes its times, so a test only has to call writeResults and read the
 * files back. Other tests fill a StudyResult by hand to reach quoting, number formats and empty
 * results without running a study. The JSON tests at the end call toJson directly and touch no
 * disk. Folders lie under a QTemporaryDir, which must outlive the reads.
 */
#include "analysis/adequacy_study.h"
#include "analysis/study_results_csv.h"

#include "analysis/tests/support/golden_study.h"
#include "core/build_info.h"
#include "core/file_io.h"
#include "core/json_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

namespace kivo::analysis {
namespace {

// The run folder's name ends in this time, as in Golden_20240501-101112, so a fixed start lets the
// tests spell out paths and run ids.
const QDateTime kStarted(QDate(2024, 5, 1), QTime(10, 11, 12), Qt::UTC);

// A file that cannot be read gives empty bytes, so a missing table shows up as a mismatch with the
// expected text instead of a crash. The JSON size limit serves for the CSV files too.
QByteArray fileBytes(const QString& path) {
    return io::readFile(path, io::kJsonFileLimit).value.value_or(QByteArray());
}

// The golden study, assembled, in a temporary project root.
struct WrittenGolden {
    // Removes the directory when the struct is destroyed, so a WrittenGolden has to stay alive
    // while its results folder is being read.
    QTemporaryDir root;
    StudyInputs inputs;
    StudyResult result;

    // Empty targets keep the golden study's own target. Given targets replace it before the study
    // runs, so the probabilities and solved premiums follow them.
    explicit WrittenGolden(QList<StudyTarget> targets = {}) {
        inputs = test::goldenStudyInputs();
        inputs.root = root.path();
        if (!targets.isEmpty())
            inputs.targets = targets;
        // A known entry for the manifest's "inputs" object, which ManifestRecordsTheRun compares
        // in full.
        inputs.inputHashes.insert(QStringLiteral("runs/Golden.runplan.json"),
                                  QStringLiteral("ab12"));
        // Two scenarios times three model points make six pairs, so the range from 0 to 6 is the
        // whole study in a single partial.
        result = *AdequacyStudy::assemble(inputs, {AdequacyStudy::executeRange(inputs, 0, 6, {})},
                                          kStarted)
                      .value;
        // Set after assembling, so that the finish time in the manifest and in the round trip is a
        // known value, 48 seconds after the start.
        result.finishedUtc = QDateTime(QDate(2024, 5, 1), QTime(10, 12, 0), Qt::UTC);
    }
};

// Pins both tables byte for byte. Rows run scenario by scenario, with the model points in the same
// order inside each one.
TEST(StudyResultsFolder, GoldenPolicyResultsAndInforceTables) {
    WrittenGolden golden;
    const Outcome<QString> written = AdequacyStudy::writeResults(golden.inputs, golden.result);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    EXPECT_EQ(*written.value,
              golden.root.path() + QStringLiteral("/results/Golden_20240501-101112"));

    const QDir folder(*written.value);
    EXPECT_EQ(fileBytes(folder.filePath("policy_results.csv")),
              "scenario,product,SPCODE,POL_NUMBER,AGE_AT_ENTRY,YEARS_IN_FORCE,SUM_ASSURED,ANNUAL_"
              "PREM,FUND_VALUE,"
              "INIT_POLS,MORT_MULT,PRICING_DEV,P_INFORCE[Year 3],PREM_90PCT[Year "
              "3],P_BENEFIT_PAID,EARLIEST_LAPSE_YEAR\n"
              "Flat,Term,101,A1,40,0,1000.00,25.00,0.00,1,1,0,1.0000,10.01,0.0490,0\n"
              "Flat,Term,101,A2,40,0,1000.00,5.00,0.00,2,1,0,0.0000,10.01,0.0000,1\n"
              "Flat,UL,202,B1,40,2,2000.00,30.00,100.00,1,0.5,0,1.0000,0.00,0.0248,0\n"
              "Heavy,Term,101,A1,40,0,1000.00,25.00,0.00,1,1,0,1.0000,20.01,0.0588,0\n"
              "Heavy,Term,101,A2,40,0,1000.00,5.00,0.00,2,1,0,0.0000,20.01,0.0000,1\n"
              "Heavy,UL,202,B1,40,2,2000.00,30.00,100.00,1,0.5,0,1.0000,0.00,0.0297,0\n");
    // The in-force figures fit weights of SUM_ASSURED times INIT_POLS: A1 and B1 stay in force
    // with 1000 and 2000, A2 is out with 2 x 1000, so the total is 3000/5000 = 0.6 and product 101
    // has 1000/3000. Heavy's series end after year 3, and its cells for years 4 and 5 stay empty
    // while the row keeps its commas.
    EXPECT_EQ(fileBytes(folder.filePath("inforce.csv")),
              "projectionYear,Flat|TOTAL,Flat|101,Flat|202,Heavy|TOTAL,Heavy|101,Heavy|202\n"
              "1,0.6,0.3333333333,1,0.6,0.3333333333,1\n"
              "2,0.6,0.3333333333,1,0.6,0.3333333333,1\n"
              "3,0.6,0.3333333333,1,0.6,0.3333333333,1\n"
              "4,0.6,0.3333333333,1,,,\n"
              "5,0.6,0.3333333333,1,,,\n");
}

TEST(StudyResultsFolder, ManifestRecordsTheRun) {
    WrittenGolden golden;
    const QByteArray user = qgetenv("USER");
    // The manifest takes its user from the environment, so a set value makes the expected object
    // the same on every machine.
    qputenv("USER", "actuary");
    const Outcome<QString> written = AdequacyStudy::writeResults(golden.inputs, golden.result);
    qputenv("USER", user);
    ASSERT_TRUE(written.ok());
    const QJsonObject manifest =
        *io::readJsonObject(QDir(*written.value).filePath("manifest.json")).value;
    EXPECT_EQ(manifest.size(), 19);
    // Version and commit come from the build itself, so a new release does not break the test.
    // projectionYears is 5, the longer of the two scenarios, although Heavy stops after 3.
    const QJsonObject expected{
        {"kind", "runManifest"},
        {"schemaVersion", 1},
        {"runId", "Golden_20240501-101112"},
        {"study", "premiumAdequacy"},
        {"runPlan", "Golden"},
        {"runConfig", "HandChecked"},
        {"startedUtc", "2024-05-01T10:11:12Z"},
        {"finishedUtc", "2024-05-01T10:12:00Z"},
        {"cancelled", false},
        {"user", "actuary"},
        {"kivoVersion", build::version()},
        {"kivoCommit", build::gitCommit()},
        {"modelPoints", 3},
        {"scenarios", 2},
        {"trials", 1},
        {"projectionYears", 5},
        {"confidence", 0.9},
        {"solvePremiums", true},
        {"inputs", QJsonObject{{"runs/Golden.runplan.json", "ab12"}}},
    };
    // Comparing whole objects also catches a key that was added, renamed or given another JSON
    // type.
    EXPECT_EQ(manifest, expected);
}

TEST(StudyResultsFolder, UserFallsBackToUsernameThenToNothing) {
    const QByteArray user = qgetenv("USER");
    const QByteArray username = qgetenv("USERNAME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so whether
    // each was set is noted separately for the restore at the end.
    const bool hadUser = qEnvironmentVariableIsSet("USER");
    const bool hadUsername = qEnvironmentVariableIsSet("USERNAME");
    struct Case {
        const char* user;
        const char* username;
        const char* expected;
    };
    // A null pointer stands for an unset variable. USER wins when both are set, USERNAME is used
    // when USER is missing, and with neither the user is an empty text.
    const std::vector<Case> cases{{"u", "n", "u"}, {nullptr, "n", "n"}, {nullptr, nullptr, ""}};
    for (const Case& c : cases) {
        c.user ? qputenv("USER", c.user) : qunsetenv("USER");
        c.username ? qputenv("USERNAME", c.username) : qunsetenv("USERNAME");
        // Each case needs a fresh root: the run id is the same every time, and writeResults
        // refuses a folder that already exists.
        WrittenGolden golden;
        const Outcome<QString> written = AdequacyStudy::writeResults(golden.inputs, golden.result);
        ASSERT_TRUE(written.ok());
        const QJsonObject manifest =
            *io::readJsonObject(QDir(*written.value).filePath("manifest.json")).value;
        EXPECT_EQ(manifest.value("user").toString(), QLatin1String(c.expected));
    }
    hadUser ? qputenv("USER", user) : qunsetenv("USER");
    hadUsername ? qputenv("USERNAME", username) : qunsetenv("USERNAME");
}

TEST(StudyResultsFolder, WrittenFolderReadsBackIntoTheSameResult) {
    // A second target that B1 has already passed brings NaN probabilities into the file.
    WrittenGolden golden({StudyTarget{"Year 3", 0, 3}, StudyTarget{"Year 2", 0, 2}});
    // Rows[2] is B1 under Flat, two years in force. Its probability for the second target, policy
    // year 2, is NaN, which makes sure the case is really present before the round trip is judged.
    ASSERT_TRUE(std::isnan(golden.result.rows[2].targetProbability[1]));
    const Outcome<QString> written = AdequacyStudy::writeResults(golden.inputs, golden.result);
    ASSERT_TRUE(written.ok());

    const Outcome<StudyResult> read = AdequacyStudy::readSummary(*written.value);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    // Compared as JSON text because NaN never equals itself; as null it matches on both sides. The
    // fields checked afterwards guard against a loss that toJson would hide by writing both
    // results alike.
    EXPECT_EQ(QJsonDocument(AdequacyStudy::toJson(*read.value)).toJson(),
              QJsonDocument(AdequacyStudy::toJson(golden.result)).toJson());
    EXPECT_EQ(read.value->startedUtc, kStarted);
    EXPECT_EQ(read.value->finishedUtc, golden.result.finishedUtc);
    EXPECT_TRUE(std::isnan(read.value->rows[2].targetProbability[1]));
    // Bands are in the summary because the result has only six rows; above 200 rows the row series
    // are left out.
    EXPECT_EQ(read.value->rows[0].fundBand, golden.result.rows[0].fundBand);
    EXPECT_EQ(read.value->aggregates[0].marginBand, golden.result.aggregates[0].marginBand);
    EXPECT_EQ(read.value->rows[1].solvedPremium, golden.result.rows[1].solvedPremium);
}

TEST(StudyResultsFolder, ExistingFolderIsRefusedAndLeftUntouched) {
    WrittenGolden golden;
    const Outcome<QString> first = AdequacyStudy::writeResults(golden.inputs, golden.result);
    ASSERT_TRUE(first.ok());
    const QString summary = QDir(*first.value).filePath("summary.json");
    const QByteArray before = fileBytes(summary);

    // The second result has the same run id and so the same folder, but no rows. Had it been
    // written over the first, the summary's bytes would differ.
    StudyResult other = golden.result;
    other.rows.clear();
    const Outcome<QString> second = AdequacyStudy::writeResults(golden.inputs, other);
    EXPECT_EQ(second.error, QStringLiteral("Results folder %1 already exists.")
                                .arg(QDir::toNativeSeparators(*first.value)));
    EXPECT_EQ(fileBytes(summary), before);
}

// A file on the way to the run's folder, or at its very path, is no earlier run: it cannot
// become the folder.
TEST(StudyResultsFolder, FileInTheWayCannotBecomeTheFolder) {
    for (const char* blocking : {"results", "results/Golden_20240501-101112"}) {
        SCOPED_TRACE(blocking);
        WrittenGolden golden;
        const QDir root(golden.root.path());
        // Creates only the blocker's parent: the root itself for "results", and the results
        // directory for the longer path. The blocker can then be made as a plain file in either
        // case.
        ASSERT_TRUE(root.mkpath(QFileInfo(root.filePath(blocking)).path()));
        QFile blocker(root.filePath(blocking));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Outcome<QString> written = AdequacyStudy::writeResults(golden.inputs, golden.result);
        // The message names the run's folder in both cases, even when the obstacle is its parent,
        // and differs from the "already exists" text for an earlier run.
        const QString folder =
            QDir::toNativeSeparators(golden.root.path() + "/results/Golden_20240501-101112");
        EXPECT_EQ(written.error, QStringLiteral("Cannot create %1.").arg(folder));
    }
}

// One target with probability 0.25 and a premium that was not solved, which prints as an empty
// cell. Other members keep their defaults, among them 1 for INIT_POLS and MORT_MULT, hence the
// equal tails of the expected lines.
StudyRow textRow(const QString& scenario, const QString& product, const QString& policy) {
    StudyRow row;
    row.scenario = scenario;
    row.product = product;
    row.policyId = policy;
    row.targetProbability = {0.25};
    row.solvedPremium = {std::nullopt};
    return row;
}

// Texts that hold a delimiter, a quote, a line break or surrounding blanks are quoted by the
// CSV rules in both tables, header labels included; plain texts stay bare.
TEST(StudyResultsFolder, TextsThatWouldBreakALineAreQuoted) {
    QTemporaryDir root;
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.root = root.path();
    StudyResult result;
    result.runId = QStringLiteral("Quoting");
    // 92.5 percent appears in the header as a whole number, rounded up to PREM_93PCT.
    result.confidence = 0.925;
    result.solvedPremiums = true;
    result.targets = {StudyTarget{QStringLiteral("Age, 70"), 70, 0}};
    // In turn a comma, quotes that must be doubled, then a comma, a leading blank and a line break
    // in one row, and finally empty texts, which stay bare.
    result.rows = {textRow("Base", "Term", "A,1"), textRow("Base", "Term", "say \"hi\""),
                   textRow("Base,Up", " padded", "two\nlines"), textRow("", "", "")};
    // An aggregate without a product code is headed TOTAL; one with a code shows the code, as in
    // Q"1|7. Quoting covers the joined label, not just the scenario.
    StudyAggregate total;
    total.scenario = QStringLiteral("Base,Up");
    total.inForceFraction = {0.5};
    StudyAggregate quoted;
    quoted.scenario = QStringLiteral("Q\"1");
    quoted.spCode = 7;
    result.aggregates = {total, quoted};

    const Outcome<QString> written = AdequacyStudy::writeResults(inputs, result);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    const QDir folder(*written.value);
    EXPECT_EQ(fileBytes(folder.filePath("policy_results.csv")),
              "scenario,product,SPCODE,POL_NUMBER,AGE_AT_ENTRY,YEARS_IN_FORCE,SUM_ASSURED,ANNUAL_"
              "PREM,FUND_VALUE,"
              "INIT_POLS,MORT_MULT,PRICING_DEV,\"P_INFORCE[Age, 70]\",\"PREM_93PCT[Age, "
              "70]\",P_BENEFIT_PAID,"
              "EARLIEST_LAPSE_YEAR\n"
              "Base,Term,0,\"A,1\",0,0,0.00,0.00,0.00,1,1,0,0.2500,,0.0000,0\n"
              "Base,Term,0,\"say \"\"hi\"\"\",0,0,0.00,0.00,0.00,1,1,0,0.2500,,0.0000,0\n"
              "\"Base,Up\",\" padded\",0,\"two\nlines\",0,0,0.00,0.00,0.00,1,1,0,0.2500,,0.0000,0\n"
              ",,0,,0,0,0.00,0.00,0.00,1,1,0,0.2500,,0.0000,0\n");
    // The longest series has one year, so there is one data line. The second aggregate has no
    // series and leaves its cell empty after the comma.
    EXPECT_EQ(fileBytes(folder.filePath("inforce.csv")),
              "projectionYear,\"Base,Up|TOTAL\",\"Q\"\"1|7\"\n1,0.5,\n");
}

TEST(StudyResultsFolder, ColumnsFollowTargetsAndSolving) {
    struct Case {
        const char* name;
        bool solved;
        QList<StudyTarget> targets;
        const char* header;
    };
    const QByteArray fixed =
        "scenario,product,SPCODE,POL_NUMBER,AGE_AT_ENTRY,YEARS_IN_FORCE,SUM_ASSURED,"
        "ANNUAL_PREM,FUND_VALUE,INIT_POLS,MORT_MULT,PRICING_DEV";
    // Without targets neither P_INFORCE nor PREM columns appear, even though solving is on. With a
    // target but no solving, only the P_INFORCE column remains.
    const std::vector<Case> cases{
        {"no targets", true, {}, ",P_BENEFIT_PAID,EARLIEST_LAPSE_YEAR\n"},
        {"not solved",
         false,
         {StudyTarget{"Y", 0, 1}},
         ",P_INFORCE[Y],P_BENEFIT_PAID,EARLIEST_LAPSE_YEAR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        StudyInputs inputs = test::goldenStudyInputs();
        inputs.root = root.path();
        StudyResult result;
        result.runId = QStringLiteral("Columns");
        result.solvedPremiums = c.solved;
        result.targets = c.targets;
        StudyRow row;
        row.targetProbability = QList<double>(c.targets.size(), std::nan(""));
        // A premium is present even when solvedPremiums is false, to show that the flag and not
        // the data decides whether the column is written.
        row.solvedPremium = QList<std::optional<double>>(c.targets.size(), 12.5);
        // Needs all ten significant digits that INIT_POLS keeps, while 1/3 below is cut to the six
        // of MORT_MULT.
        row.policyCount = 1234567.125;
        row.experienceMultiplier = 1.0 / 3;
        row.pricingDeviation = -0.05;
        row.faceAmount = 1234.5;
        result.rows = {row};
        const Outcome<QString> written = AdequacyStudy::writeResults(inputs, result);
        ASSERT_TRUE(written.ok());
        // The single target adds one cell, empty because its probability is NaN, so just its comma
        // shows.
        const QByteArray cells = c.targets.isEmpty() ? "" : ",";
        EXPECT_EQ(fileBytes(QDir(*written.value).filePath("policy_results.csv")),
                  fixed + c.header + ",,0,,0,0,1234.50,0.00,0.00,1234567.125,0.333333,-0.05" +
                      cells + ",0.0000,0\n");
        EXPECT_EQ(fileBytes(QDir(*written.value).filePath("inforce.csv")), "projectionYear\n");
    }
}

// INIT_POLS, MORT_MULT and PRICING_DEV as printf's %.10g, %.6g and %.6g print them.
TEST(StudyResultsFolder, GeneralFormatIsThatOfPrintf) {
    struct Case {
        double policies, multiplier, deviation;
        const char* cells;
    };
    // Covers the switches of the general format: 123456789012 exceeds ten digits and becomes
    // 1.23456789e+11 with its trailing zero dropped, 1e-5 takes an exponent of two digits, 0.1 +
    // 0.2 rounds to 0.3, and negative zero keeps its sign.
    const std::vector<Case> cases{
        {2, 1.25, 0, "2,1.25,0"},
        {123456789012.0, 1234567, 1e-5, "1.23456789e+11,1.23457e+06,1e-05"},
        {1e20, 0.1 + 0.2, -0.0, "1e+20,0.3,-0"},
        {0.5, 1.0 / 3, -1e-300, "0.5,0.333333,-1e-300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        StudyResult result;
        StudyRow row;
        row.policyCount = c.policies;
        row.experienceMultiplier = c.multiplier;
        row.pricingDeviation = c.deviation;
        result.rows = {row};
        // Section 1 is the line after the header, the only row. With no targets, the three cells
        // are followed directly by P_BENEFIT_PAID and EARLIEST_LAPSE_YEAR.
        const QString line = policyResultsCsv(result).section(u'\n', 1, 1);
        EXPECT_EQ(line, QStringLiteral(",,0,,0,0,0.00,0.00,0.00,%1,0.0000,0").arg(c.cells));
    }
}

// A stopped run with no rows and no start time still gets its folder, with the cancelled flag in
// both manifest and summary and a policy table of just the header line.
TEST(StudyResultsFolder, EmptyAndCancelledResultsAreWrittenLikeAnyOther) {
    QTemporaryDir root;
    StudyInputs inputs = test::goldenStudyInputs();
    inputs.root = root.path();
    StudyResult result;
    result.runId = QStringLiteral("Stopped");
    result.cancelled = true;
    const Outcome<QString> written = AdequacyStudy::writeResults(inputs, result);
    ASSERT_TRUE(written.ok());
    const QDir folder(*written.value);
    EXPECT_TRUE(
        io::readJsonObject(folder.filePath("manifest.json")).value->value("cancelled").toBool());
    const QJsonObject summary = *io::readJsonObject(folder.filePath("summary.json")).value;
    EXPECT_TRUE(summary.value("cancelled").toBool());
    EXPECT_EQ(summary.value("startedUtc").toString(), QString());
    EXPECT_EQ(summary.size(), 12);
    EXPECT_EQ(fileBytes(folder.filePath("policy_results.csv")).count('\n'), 1);
}

TEST(StudyResultsJson, RowsKeepSeriesOnlyInResultsOfAtMost200Rows) {
    // Both sides of the limit: at 200 rows each has 23 keys, at 201 it loses the three series
    // (inForceFraction, fundBand, marginBand) and has 20. The rows themselves are not cut.
    for (const qsizetype rows : {200, 201}) {
        StudyResult result;
        result.rows = QList<StudyRow>(rows);
        const QJsonArray written = AdequacyStudy::toJson(result).value("rows").toArray();
        ASSERT_EQ(written.size(), rows);
        const QJsonObject last = written.last().toObject();
        EXPECT_EQ(last.size(), rows == 200 ? 23 : 20);
        EXPECT_EQ(last.contains("fundBand"), rows == 200);
    }
}

TEST(StudyResultsJson, AggregateWithoutCodeAndNonFiniteProbabilities) {
    StudyResult result;
    StudyAggregate total;
    total.scenario = QStringLiteral("Base");
    // JSON has no NaN or infinity, so both become null and 0.5 keeps its position between them.
    total.targetProbability = {std::nan(""), 0.5, INFINITY};
    total.fundBand.p05 = {1.5};
    result.aggregates = {total};
    const QJsonObject aggregate =
        AdequacyStudy::toJson(result).value("aggregates").toArray().at(0).toObject();
    EXPECT_EQ(aggregate.size(), 14);
    // A missing key would read as undefined, for which isNull is false, so this demands that
    // spCode is written as an explicit null.
    EXPECT_TRUE(aggregate.value("spCode").isNull());
    EXPECT_EQ(aggregate.value("targetProbability").toArray(),
              (QJsonArray{QJsonValue::Null, 0.5, QJsonValue::Null}));
    EXPECT_EQ(aggregate.value("fundBand").toObject(), (QJsonObject{{"p05", QJsonArray{1.5}},
                                                                   {"p25", QJsonArray{}},
                                                                   {"p50", QJsonArray{}},
                                                                   {"p75", QJsonArray{}},
                                                                   {"p95", QJsonArray{}}}));
}

} // namespace
} // namespace kivo::analysis
