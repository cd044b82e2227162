/*
 * Loads mortality tables from a project on disk and checks the rates, the keys and the error
 * texts. A table is a JSON definition that names a CSV payload; loadMortality finds both through a
 * Resolver and groups the rows into one list of rates per sex, smoker status and issue age, with
 * duration 1 first. MortalityTableData::curve then picks one list for a life, falling back to less
 * specific keys. Most tests write a small table T into a FixtureProject and load it with loadT, so
 * the files must be written before that call.
 */
#include "analysis/mortality_tables.h"

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "core/file_io.h"

#include <gtest/gtest.h>

namespace kivo::analysis {
namespace {

using test::FixtureProject;

// Stands for the file that asked for the table. It is used as the prefix of the "was not found"
// message and is not itself read for its content here.
const QString kContext = QStringLiteral("scenarios/S.scenario.json");
const QString kDefRel = QStringLiteral("assumptions/mortality/T.table.json");
const QString kPayloadRel = QStringLiteral("assumptions/mortality/T.csv");

// A table named T with the given payload; "rateUnit" is left out when `rateUnit` is empty.
void writeTable(const FixtureProject& project, const QByteArray& payload,
                const QString& rateUnit = QString()) {
    // The payload is given relative to the definition's own folder: "T.csv" is the file written at
    // kPayloadRel.
    QJsonObject definition{{QStringLiteral("kind"), QStringLiteral("mortalityTable")},
                           {QStringLiteral("payload"), QStringLiteral("T.csv")}};
    if (!rateUnit.isEmpty())
        definition.insert(QStringLiteral("rateUnit"), rateUnit);
    project.writeJson(kDefRel, definition);
    project.write(kPayloadRel, payload);
}

// Builds a new Resolver for the call, so a table written just before is looked up afresh.
Outcome<MortalityTableData> loadT(const FixtureProject& project) {
    Resolver resolver(project.root());
    return loadMortality(resolver, QStringLiteral("T"), kContext);
}

TEST(MortalityTables, FixtureTableLoadsEveryKeyWithItsHashes) {
    FixtureProject project;
    Resolver resolver(project.root());
    const Outcome<MortalityTableData> table =
        loadMortality(resolver, QStringLiteral("SelectUltimate2024"), kContext);
    ASSERT_TRUE(table.ok()) << table.error.toStdString();
    EXPECT_EQ(table.value->name, "SelectUltimate2024");
    EXPECT_EQ(table.value->rates.size(), 24); // 2 sexes x 2 smoker statuses x 6 issue ages
    const std::vector<double>& rates = table.value->rates.value(QStringLiteral("M|N|35"));
    // 24 keys of 50 durations make the table's 1200 rows. The size is asserted before indexing,
    // because rates[0] on an empty list would be undefined.
    ASSERT_EQ(rates.size(), 50u);
    EXPECT_DOUBLE_EQ(rates[0], 0.9321 / 1000); // the payload's row M,N,35,1 per thousand
    // Loading records a hash for the definition as well as for its payload, so a change to either
    // file can be noticed.
    EXPECT_EQ(resolver.hashes().keys(),
              QStringList({QStringLiteral("assumptions/mortality/SelectUltimate2024.csv"),
                           QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json")}));
}

TEST(MortalityTables, KeysWriteAnyForEmptySexOrSmoker) {
    EXPECT_EQ(MortalityTableData::key(QStringLiteral("M"), QStringLiteral("N"), 40), "M|N|40");
    EXPECT_EQ(MortalityTableData::key(QString(), QString(), 40), "*|*|40");
    EXPECT_EQ(MortalityTableData::key(QStringLiteral("F"), QString(), 7), "F|*|7");
}

TEST(MortalityTables, ReadsLooseHeadersUnitsAndSexSmokerSpellings) {
    FixtureProject project;
    // Headers match whatever their case, order and surrounding spaces, and the extra "note" column
    // is ignored. In the second row 40.9 and 1.7 are cut down to age 40 and duration 1, not
    // rounded. Both rows therefore land under M|N|40, sorted by duration: 10 and 12.5 per thousand
    // give 0.01 and 0.0125. Empty sex and smoker fields become "*".
    writeTable(project, "Q, IssueAge ,Duration ,Sex,Smoker,note\n"
                        "12.5,40,2,male,NS,x\n"
                        "10,40.9,1.7,Male,ns,y\n"
                        "3,41,1,,,\n");
    const Outcome<MortalityTableData> table = loadT(project);
    ASSERT_TRUE(table.ok()) << table.error.toStdString();
    EXPECT_EQ(table.value->rates.value(QStringLiteral("M|N|40")),
              std::vector<double>({0.01, 0.0125}));
    EXPECT_EQ(table.value->rates.value(QStringLiteral("*|*|41")), std::vector<double>({0.003}));
}

TEST(MortalityTables, LaterRowForTheSameDurationReplacesTheEarlier) {
    FixtureProject project;
    // With the unit "decimal" q is taken as it stands, so the surviving 0.3 is not divided by
    // 1000.
    writeTable(project, "issueAge,duration,q\n40,1,0.2\n40,1,0.3\n", QStringLiteral("decimal"));
    const Outcome<MortalityTableData> table = loadT(project);
    ASSERT_TRUE(table.ok()) << table.error.toStdString();
    EXPECT_EQ(table.value->rates.value(QStringLiteral("*|*|40")), std::vector<double>({0.3}));
}

TEST(MortalityTables, BrokenTablesFailWithTheirMessages) {
    struct Case {
        const char* what;
        QByteArray payload;
        QString rateUnit;
        QString message;
    };
    // Faults in a row or in the CSV syntax name the payload, while a bad unit, missing columns and
    // gaps name the definition. Rows count from the header as row 1, so the second data row is row
    // 3. With x,y,z the issue age is reported, being parsed first. A q of 12.5 is fine per
    // thousand but not as a decimal. The rows of the gap case come as durations 4, 1, 2, and the
    // message names 3, the first one absent.
    const Case cases[] = {
        {"unknown unit", "issueAge,duration,q\n", QStringLiteral("percent"),
         kDefRel + QStringLiteral(": rateUnit must be \"perThousand\" or \"decimal\".")},
        {"no q column", "issueAge,duration,rate\n40,1,1\n", QString(),
         kDefRel + QStringLiteral(": mortality payload needs columns issueAge, duration, q.")},
        {"unquoted quote", "issueAge,duration,q\n40,1,1\"\n", QString(),
         kPayloadRel + QStringLiteral(": Line 2: unexpected quote inside an unquoted field.")},
        {"issue age first", "issueAge,duration,q\n40,1,1\nx,y,z\n", QString(),
         kPayloadRel + QStringLiteral(" row 3: \"x\" is not a number.")},
        {"q as written", "issueAge,duration,q\n40,1, abc\n", QString(),
         kPayloadRel + QStringLiteral(" row 2: \" abc\" is not a number.")},
        {"decimal rate above 1", "issueAge,duration,q\n40,1,12.5\n", QStringLiteral("decimal"),
         kPayloadRel + QStringLiteral(" row 2: q = 12.5 is outside the valid range.")},
        {"negative rate", "issueAge,duration,q\n40,1,-0.5\n", QString(),
         kPayloadRel + QStringLiteral(" row 2: q = -0.5 is outside the valid range.")},
        {"gap in durations", "sex,smoker,issueAge,duration,q\nM,N,40,4,1\nM,N,40,1,1\nM,N,40,2,1\n",
         QString(), kDefRel + QStringLiteral(": M|N|40 is missing duration 3.")},
        {"duration zero", "issueAge,duration,q\n40,0,1\n40,1,1\n", QString(),
         kDefRel + QStringLiteral(": *|*|40 is missing duration 1.")},
    };
    for (const Case& c : cases) {
        // A new project for each case keeps the table of one case out of the next.
        FixtureProject project;
        writeTable(project, c.payload, c.rateUnit);
        const Outcome<MortalityTableData> table = loadT(project);
        EXPECT_FALSE(table.ok()) << c.what;
        EXPECT_EQ(table.error, c.message) << c.what;
    }
}

TEST(MortalityTables, MissingTablesAndPayloadsNameTheirReferrer) {
    FixtureProject project;
    Resolver resolver(project.root());
    // An assumption table never stands in for a mortality table.
    EXPECT_EQ(loadMortality(resolver, QStringLiteral("EquityHistory"), kContext).error,
              kContext + QStringLiteral(": Mortality Table \"EquityHistory\" was not found in the "
                                        "project."));

    // The definition exists but its payload does not. The end of the expected message is taken
    // from io::readFile itself, so the test does not fix the wording of the read error.
    project.writeJson(kDefRel, {{QStringLiteral("payload"), QStringLiteral("missing.csv")}});
    const QString payload = project.path(QStringLiteral("assumptions/mortality/missing.csv"));
    EXPECT_EQ(loadT(project).error,
              kDefRel + QStringLiteral(": ") + io::readFile(payload, io::kJsonFileLimit).error);
}

TEST(MortalityTables, CurvePrefersTheMostSpecificRates) {
    MortalityTableData table;
    table.name = QStringLiteral("T");
    // The four keys carry different rates, so the rate returned tells which key was used. Sex M
    // with smoker N has no exact entry and falls to M|*, F with S falls to *|S, and F with N to
    // *|*. M with S matches all four and must take the exact one.
    table.rates.insert(QStringLiteral("M|*|40"), {0.1});
    table.rates.insert(QStringLiteral("*|*|40"), {0.2});
    table.rates.insert(QStringLiteral("*|S|40"), {0.3});
    table.rates.insert(QStringLiteral("M|S|40"), {0.4});

    struct Case {
        QString sex;
        QString smoker;
        double rate;
    };
    const Case cases[] = {
        {QStringLiteral("M"), QStringLiteral("S"), 0.4},
        {QStringLiteral("M"), QStringLiteral("N"), 0.1},
        {QStringLiteral("F"), QStringLiteral("S"), 0.3},
        {QStringLiteral("F"), QStringLiteral("N"), 0.2},
        {QString(), QString(), 0.2},
    };
    for (const Case& c : cases) {
        const Outcome<engine::MortalityCurve> curve = table.curve(c.sex, c.smoker, 40, 10);
        ASSERT_TRUE(curve.ok()) << curve.error.toStdString();
        EXPECT_EQ(curve.value->issueAge(), 40);
        // Ten years were asked for but the key holds a single rate, so the curve has one.
        EXPECT_EQ(curve.value->q(), std::vector<double>({c.rate}));
    }
}

// The curve's length is the smaller of the rates held and the years asked for: 60 of 125, then 3
// of 60.
TEST(MortalityTables, CurveTakesAtMostTheYearsAskedFor) {
    MortalityTableData table;
    table.rates.insert(QStringLiteral("*|*|30"), std::vector<double>(60, 0.01));
    EXPECT_EQ(table.curve(QStringLiteral("M"), QStringLiteral("N"), 30, 125).value->q().size(),
              60u);
    EXPECT_EQ(table.curve(QStringLiteral("M"), QStringLiteral("N"), 30, 3).value->q().size(), 3u);
}

TEST(MortalityTables, CurveWithoutRatesNamesTheLife) {
    MortalityTableData table;
    table.name = QStringLiteral("T");
    struct Case {
        QString sex;
        QString smoker;
        QString message;
    };
    // The message describes the life asked for, not the keys tried. One unknown attribute is
    // written as "any"; when both are unknown the bracket is dropped.
    const Case cases[] = {
        {QStringLiteral("M"), QStringLiteral("N"),
         QStringLiteral("Mortality table T has no rates for issue age 17 (sex M, smoker N).")},
        {QString(), QStringLiteral("S"),
         QStringLiteral("Mortality table T has no rates for issue age 17 (sex any, smoker S).")},
        {QString(), QString(), QStringLiteral("Mortality table T has no rates for issue age 17.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.curve(c.sex, c.smoker, 17, 10).error, c.message);
}

// A payload without rows is not an error at load time. The failure comes later, when a curve is
// asked for.
TEST(MortalityTables, HeaderOnlyPayloadLoadsWithoutRates) {
    FixtureProject project;
    writeTable(project, "issueAge,duration,q\n");
    const Outcome<MortalityTableData> table = loadT(project);
    ASSERT_TRUE(table.ok()) << table.error.toStdString();
    EXPECT_TRUE(table.value->rates.isEmpty());
    EXPECT_FALSE(table.value->curve(QStringLiteral("M"), QStringLiteral("N"), 40, 5).ok());
}

} // namespace
} // namespace kivo::analysis
