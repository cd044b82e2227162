/*
 * Imports mortality tables into a temporary project and checks the two files that result: a CSV
 * payload with one row per issue age and duration, and a .table.json definition that points to it.
 * The fixture's importAndRead runs the import and hands back the definition, while ultimateTable
 * supplies small tables with known rates. Refusals are checked by their exact message and by what
 * is left on disk. The last test joins name suggestion, import, project scan and validation.
 */
#include "core/mortality_import.h"

#include "core/json_file.h"
#include "core/project_manifest.h"
#include "core/project_scanner.h"
#include "core/project_validator.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"
#include "core/tests/support/xtbml_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

// The rates depend on attained age alone: 60, 61 and 62, ending at 1. Issue age a in duration d
// uses age a + d - 1, so the table yields 3 + 2 + 1 = 6 rows.
XtbmlTable ultimateTable(const QString& name, int identity, const QString& sex,
                         const QString& smoker) {
    XtbmlTable table;
    table.tableIdentity = identity;
    table.name = name;
    table.reference = QStringLiteral("Ref %1").arg(identity);
    table.sex = sex;
    table.smoker = smoker;
    table.ageBasis = QStringLiteral("ANB");
    table.sha256 = QByteArray(64, 'a');
    table.ultimateRates = {{60, 0.01}, {61, 0.25}, {62, 1.0}};
    return table;
}

// Each test gets a fresh temporary root, so files from one test cannot trigger the refusal to
// overwrite in another. The mortality folder is not created here; the importer has to make it.
class MortalityImport : public ::testing::Test {
protected:
    QString folder() const { return root.filePath(QStringLiteral("assumptions/mortality")); }
    QString fileInFolder(const QString& name) const { return folder() + QLatin1Char('/') + name; }

    // On failure an empty object is returned, so the caller's checks fail one by one instead of
    // dereferencing a missing value.
    QJsonObject importAndRead(const QString& name, const QList<XtbmlTable>& tables) {
        auto imported = importMortalityTables(root.path(), name, tables);
        EXPECT_TRUE(imported.ok()) << imported.error.toStdString();
        if (!imported.ok())
            return {};
        // The import returns the path of the definition, not of the payload.
        EXPECT_EQ(*imported.value, fileInFolder(name + QStringLiteral(".table.json")));
        auto definition = io::readJsonObject(*imported.value);
        EXPECT_TRUE(definition.ok()) << definition.error.toStdString();
        return definition.value.value_or(QJsonObject());
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(MortalityImport, UltimateTableWithoutSexOrSmokerHasTheShortHeaderAndEveryDiagonal) {
    const QJsonObject definition =
        importAndRead(QStringLiteral("basic"), {ultimateTable("Basic", 20, "", "")});

    // The rows follow each issue age to the last rate. Issue age 61 in duration 2 has attained age
    // 62 and so gets the rate 1. With no sex or smoker status the two key columns are left out.
    EXPECT_EQ(contentOf(fileInFolder("basic.csv")), "issueAge,duration,q\n"
                                                    "60,1,0.01\n60,2,0.25\n60,3,1\n"
                                                    "61,1,0.25\n61,2,1\n"
                                                    "62,1,1\n");
    EXPECT_EQ(definition["structure"].toString(), "ultimate");
    // The default of -1 tells a missing entry from a stored 0; "<absent>" does the same for empty
    // texts below.
    EXPECT_EQ(definition["selectPeriodYears"].toInteger(-1), 0);
    EXPECT_EQ(definition["sex"].toString(QStringLiteral("<absent>")), "");
    EXPECT_EQ(definition["smoker"].toString(QStringLiteral("<absent>")), "");
    EXPECT_EQ(definition["sourceReference"].toString(), "SOA table 20");
    EXPECT_EQ(definition["payload"].toString(), "basic.csv");
    EXPECT_EQ(definition["notes"].toString(QStringLiteral("<absent>")), "");
    EXPECT_EQ(definition["omittedIssueAges"].toArray(), QJsonArray());

    const QJsonObject source = definition["sources"].toArray().at(0).toObject();
    // QJsonObject keeps its keys sorted, so the list is alphabetical whatever order they were
    // written in.
    EXPECT_EQ(source.keys(), (QStringList{"name", "provider", "reference", "sex", "sha256",
                                          "smoker", "tableIdentity"}));
    EXPECT_EQ(source["sha256"].toString(), QString(64, QLatin1Char('a')));
    EXPECT_EQ(source["tableIdentity"].toInteger(), 20);
    // Only the beginning is compared; the text after the bracket is left open.
    EXPECT_TRUE(source["provider"].toString().startsWith("Society of Actuaries table library ("));
}

TEST_F(MortalityImport, SelectTableWritesSexKeyedRowsAndNamesOmittedIssueAges) {
    auto small = XtbmlTable::load(QStringLiteral(KIVO_TEST_DATA_DIR "/xtbml/small_select.xml"));
    ASSERT_TRUE(small.ok()) << small.error.toStdString();
    // The fixture has usable select rates for issue ages 30 and 32. Each starts with three select
    // durations and then moves to the ultimate rates: issue age 30 reaches them in duration 4 at
    // age 33, and issue age 32 in duration 4 at age 35. A rate of 0 and one slightly above 1 are
    // written as they are, not dropped or rounded.
    const QJsonObject definition = importAndRead(QStringLiteral("tiny"), {*small.value});

    // Female without smoker status: the long header with an empty smoker field.
    EXPECT_EQ(contentOf(fileInFolder("tiny.csv")), "sex,smoker,issueAge,duration,q\n"
                                                   "F,,30,1,0.0015\nF,,30,2,0.002\nF,,30,3,0.003\n"
                                                   "F,,30,4,0.004\nF,,30,5,0.005\n"
                                                   "F,,30,6,1.0000000000005\n"
                                                   "F,,32,1,0\nF,,32,2,0.004\nF,,32,3,0.005\n"
                                                   "F,,32,4,1.0000000000005\n");
    EXPECT_EQ(definition["structure"].toString(), "selectUltimate");
    EXPECT_EQ(definition["selectPeriodYears"].toInteger(), 3);
    EXPECT_EQ(definition["ageBasis"].toString(), "ALB");
    EXPECT_EQ(definition["sex"].toString(), "F");
    // Issue age 31 lies between two imported ages, so omissions need not be at the start of the
    // table.
    EXPECT_EQ(definition["omittedIssueAges"].toArray(), QJsonArray{31});
    // A single omitted age is still written as a range with the same number at both ends.
    EXPECT_EQ(definition["notes"].toString(),
              QStringLiteral("Issue ages 31\u201331 have no select rates from duration 1 in the "
                             "source and are not included."));
    EXPECT_EQ(definition["indices"].toArray(),
              (QJsonArray{QJsonObject{{"name", "issueAge"}, {"type", "integer"}},
                          QJsonObject{{"name", "duration"}, {"type", "integer"}}}));
    EXPECT_EQ(definition["valueColumns"].toArray(), QJsonArray{"q"});
    EXPECT_EQ(definition["rateUnit"].toString(), "decimal");
    EXPECT_EQ(definition["kind"].toString(), "mortalityTable");
    EXPECT_EQ(definition["schemaVersion"].toInteger(), 1);
}

TEST_F(MortalityImport, MaleAndFemaleTablesShareOnePayloadInListOrder) {
    // The tables differ in sex alone, which is enough to keep their rows apart under the shared
    // key columns.
    const QJsonObject definition =
        importAndRead(QStringLiteral("pair"), {ultimateTable("Table M", 1, "M", "N"),
                                               ultimateTable("Table F", 2, "F", "N")});
    const QByteArray payload = contentOf(fileInFolder("pair.csv"));
    EXPECT_TRUE(payload.startsWith("sex,smoker,issueAge,duration,q\nM,N,60,1,0.01\n"));
    EXPECT_TRUE(payload.endsWith("F,N,61,2,1\nF,N,62,1,1\n"));
    // One header and two blocks of six rows, each ended by a line break.
    EXPECT_EQ(payload.count('\n'), 13);
    // A combined definition leaves sex and smoker empty, even though both tables here have smoker
    // status N. The values of the single tables are found in the payload rows and in sources.
    EXPECT_EQ(definition["sex"].toString(QStringLiteral("<absent>")), "");
    EXPECT_EQ(definition["smoker"].toString(QStringLiteral("<absent>")), "");
    EXPECT_EQ(definition["sourceReference"].toString(), "SOA tables");
    EXPECT_EQ(definition["description"].toString(), "Table M; Table F");
    EXPECT_EQ(definition["sources"].toArray().size(), 2);
}

TEST_F(MortalityImport, RefusesBadNamesAndTablesThatCannotBeCombinedBeforeWriting) {
    // The tables that do not match are female while the base table is male, so the refusal comes
    // from age basis or risk class and not from a duplicate sex and smoker key.
    XtbmlTable alb = ultimateTable("Table ALB", 3, "F", "");
    alb.ageBasis = QStringLiteral("ALB");
    XtbmlTable preferred = ultimateTable("Table P", 4, "F", "");
    preferred.riskClass = QStringLiteral("Preferred");
    const XtbmlTable male = ultimateTable("Table M", 1, "M", "");
    struct Case {
        QString name;
        QList<XtbmlTable> tables;
        QString message;
    };
    // One character over the limit; the name of exactly 80 further down is accepted.
    const QString longName(81, QLatin1Char('a'));
    // A name that is too long gets the same message as one with bad characters. In the combination
    // messages the risk class follows the age basis after a space, so an empty class leaves the
    // space before ';' or ')'. For duplicate keys the later table is the one named.
    const Case cases[] = {
        {"a b", {male}, "Table name \"a b\" may only use letters, digits, '_', '.' and '-'."},
        {"", {male}, "Table name \"\" may only use letters, digits, '_', '.' and '-'."},
        {longName,
         {male},
         QStringLiteral("Table name \"%1\" may only use letters, digits, '_', '.' and '-'.")
             .arg(longName)},
        {".hidden", {male}, "Table name \".hidden\" may not start with '.'."},
        {"..", {male}, "Table name \"..\" may not start with '.'."},
        {"ok", {}, "No tables to import."},
        {"ok",
         {male, alb},
         "Tables combined into one must share age basis and risk class "
         "(Table M is ANB ; Table ALB is ALB )."},
        {"ok",
         {male, preferred},
         "Tables combined into one must share age basis and risk class "
         "(Table M is ANB ; Table P is ANB Preferred)."},
        {"ok",
         {ultimateTable("First", 1, "", ""), ultimateTable("Second", 2, "", "")},
         "Two tables have the same sex and smoker status (Second). Import them separately."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(importMortalityTables(root.path(), c.name, c.tables).error, c.message)
            << c.name.toStdString();
    }
    // Has to come before the accepted imports below, which create the folder.
    EXPECT_FALSE(QDir(folder()).exists()) << "a refused import writes nothing";

    const QString eighty(80, QLatin1Char('b'));
    EXPECT_TRUE(importMortalityTables(root.path(), eighty, {male}).ok());
    // A dot inside the name is allowed; only a leading one is refused. The name is kept whole, so
    // the file becomes cso.2017.table.json.
    EXPECT_TRUE(importMortalityTables(root.path(), QStringLiteral("cso.2017"), {male}).ok());
    EXPECT_TRUE(QFile::exists(fileInFolder("cso.2017.table.json")));
}

TEST_F(MortalityImport, NeverReplacesAnExistingFileOfThePayloadsName) {
    // The existing file is a lapse table, so the name is taken even though no mortality definition
    // refers to it.
    writeRaw(fileInFolder("rates.csv"), "age,lapse\n30,0.05\n");

    auto imported = importMortalityTables(root.path(), QStringLiteral("rates"),
                                          {ultimateTable("T", 1, "", "")});
    EXPECT_EQ(imported.error, QStringLiteral("%1 already exists. Choose another table name.")
                                  .arg(QDir::toNativeSeparators(fileInFolder("rates.csv"))));
    // The old content is intact and no definition was written, so a refused import cannot leave a
    // definition that points at the lapse rates.
    EXPECT_EQ(contentOf(fileInFolder("rates.csv")), "age,lapse\n30,0.05\n");
    EXPECT_FALSE(QFile::exists(fileInFolder("rates.table.json")));
}

TEST_F(MortalityImport, AFailedDefinitionWriteTakesItsPayloadAway) {
    // A folder in the definition's place makes the definition unwritable.
    ASSERT_TRUE(QDir().mkpath(fileInFolder("blocked.table.json")));
    // The payload's own name is free, so the import fails only because of the definition. The CSV
    // must be gone afterwards; left behind, it would block a second attempt under the same name.
    auto imported = importMortalityTables(root.path(), QStringLiteral("blocked"),
                                          {ultimateTable("T", 1, "", "")});
    EXPECT_FALSE(imported.ok());
    EXPECT_FALSE(imported.error.isEmpty());
    EXPECT_FALSE(QFile::exists(fileInFolder("blocked.csv")));
}

TEST(SuggestedTableName, ShortensPublishedNames) {
    const auto named = [](const char* name) {
        XtbmlTable table;
        table.name = QLatin1String(name);
        return table;
    };
    // Used alone and in a pair, since the number of tables decides whether the sex and smoker
    // words stay in the name.
    const XtbmlTable cso2017 =
        named("2017 CSO Preferred Structure Nonsmoker Super Preferred Male ANB");
    struct Case {
        QList<XtbmlTable> tables;
        QString expected;
    };
    // With several tables the words for sex and smoker status are dropped, because the combined
    // table covers more than one: "nonsmoker" and "male" vanish from the first pair. The plural
    // "Smokers" is not such a word and stays. An empty list has a fallback name, but a name
    // without letters or digits gives an empty suggestion, which the importer refuses as a table
    // name.
    const Case cases[] = {
        {{}, "imported_table"},
        {{cso2017, named("other")}, "cso2017_ps_super_preferred_anb"},
        {{cso2017}, "cso2017_ps_nonsmoker_super_preferred_male_anb"},
        {{named("2001 Loaded CSO Select and Ultimate Female, ANB")}, "cso2001_su_female_anb"},
        {{named("Commissioners Standard Ordinary - Males")}, "cso_males"},
        {{named("Female Non-Smoker Smokers"), named("x")}, "smokers"},
        {{named("***")}, ""},
        // The cut may leave a trailing underscore.
        {{named("Aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffff gggggggg")},
         "aaaaaaaaaa_bbbbbbbbbb_cccccccccc_dddddddddd_eeeeeeeeee_ffff_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(suggestedTableName(c.tables), c.expected) << c.expected.toStdString();
    // Five words of ten letters with their underscores make 55, and "ffff_" brings the name to 60,
    // where it is cut.
    EXPECT_EQ(suggestedTableName(cases[7].tables).size(), 60);
}

TEST_F(MortalityImport, ImportsPublishedTables) {
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    // Returns an empty table after a failed load, since a lambda with a result cannot use ASSERT.
    const auto load = [&dir](const char* file) {
        auto loaded = XtbmlTable::load(dir + QLatin1Char('/') + QLatin1String(file));
        EXPECT_TRUE(loaded.ok()) << loaded.error.toStdString();
        return loaded.value.value_or(XtbmlTable());
    };
    const XtbmlTable superPreferred = load("t1076.xml");
    EXPECT_EQ(suggestedTableName({superPreferred}),
              "cso2001_super_preferred_su_male_nonsmoker_anb");

    const QJsonObject select = importAndRead(QStringLiteral("cso2001_sp"), {superPreferred});
    EXPECT_EQ(select["notes"].toString(),
              QStringLiteral("Issue ages 0\u201315 have no select rates from duration 1 in the "
                             "source and are not included."));
    EXPECT_EQ(select["selectPeriodYears"].toInteger(), 25);
    EXPECT_EQ(select["riskClass"].toString(), "Super Preferred");
    EXPECT_EQ(select["sourceReference"].toString(), "SOA table 1076");
    const QList<QByteArray> lines = contentOf(fileInFolder("cso2001_sp.csv")).split('\n');
    EXPECT_EQ(lines.at(0), "sex,smoker,issueAge,duration,q");
    // Issue ages 0 to 15 are omitted, so the first data row starts at 16.
    EXPECT_EQ(lines.at(1), "M,N,16,1,0.00036");
    // Duration 25 is the last one in the 25-year select period.
    EXPECT_TRUE(lines.contains("M,N,45,25,0.0132"));
    // The table ends at attained age 120: issue age 45 reaches it in duration 76, as 45 + 76 - 1 =
    // 120, so a duration of 77 would run past the end.
    EXPECT_FALSE(lines.contains("M,N,45,77,1"));
    EXPECT_TRUE(lines.contains("M,N,45,76,1"));

    // 1980 CSO male (no smoker status) and female nonsmoker, both age nearest birthday.
    const QJsonObject pair =
        importAndRead(QStringLiteral("cso1980"), {load("t20.xml"), load("t38.xml")});
    EXPECT_EQ(pair["structure"].toString(), "ultimate");
    EXPECT_EQ(pair["sources"].toArray().at(1).toObject()["smoker"].toString(), "N");
    const QByteArray payload = contentOf(fileInFolder("cso1980.csv"));
    // The leading line break ties the match to the start of a row. The male table has no smoker
    // status, so its field stays empty beside the N of the female rows.
    EXPECT_TRUE(payload.contains("\nM,,0,1,0.0037\n"));
    EXPECT_TRUE(payload.contains("\nF,N,15,1,0.00084\n"));

    // The smoker-distinct male tables, the smoker one naming its status after its sex, are
    // keyed apart in one payload.
    const QJsonObject distinct =
        importAndRead(QStringLiteral("vbt2015_sd"), {load("t3265.xml"), load("t3267.xml")});
    EXPECT_EQ(distinct["sources"].toArray().at(1).toObject()["smoker"].toString(), "S");
    const QByteArray distinctPayload = contentOf(fileInFolder("vbt2015_sd.csv"));
    EXPECT_TRUE(distinctPayload.contains("\nM,N,18,1,"));
    EXPECT_TRUE(distinctPayload.contains("\nM,S,18,1,"));
    // If the status of the second table were lost, its rows would show up here with an empty
    // smoker field.
    EXPECT_FALSE(distinctPayload.contains("\nM,,"));

    // Tables on different age bases cannot share one definition.
    EXPECT_EQ(importMortalityTables(root.path(), QStringLiteral("mixed"),
                                    {load("t38.xml"), load("t43.xml")})
                  .error,
              "Tables combined into one must share age basis and risk class (1980 CSO - Female "
              "Nonsmoker, ANB is ANB ; 1980 CSO - Male Nonsmoker, ALB is ALB ).");
}

TEST_F(MortalityImport, EveryPublishedTableImportsUnderItsSuggestedNameAndValidatesClean) {
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    // save returns an error text, and an empty one means success. The manifest is written first
    // because the whole folder is validated as a project at the end.
    ASSERT_EQ(ProjectManifest::createDefault("Tables").save(root.filePath("kivo.project.json")),
              "");
    const QStringList files = test::mortalityFixtureFiles(dir);
    // Without this an empty list would skip the loop and the test would pass without importing
    // anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        auto loaded = XtbmlTable::load(dir + QLatin1Char('/') + file);
        ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
        const XtbmlTable& table = *loaded.value;
        const QString name = suggestedTableName({table});
        // The imports share one project folder and existing files are not replaced, so this also
        // proves that no two published tables get the same suggested name.
        ASSERT_TRUE(importMortalityTables(root.path(), name, {table}).ok()) << file.toStdString();

        // One row per rate of every diagonal, each with the header's number of fields.
        qsizetype rates = 0;
        for (const int issueAge : table.issueAges())
            rates += qsizetype(table.diagonal(issueAge).size());
        const QList<QByteArray> lines =
            contentOf(fileInFolder(name + QStringLiteral(".csv"))).split('\n');
        // Splitting at line breaks leaves an empty piece after the last one. A table with 6 rates
        // gives 8 pieces: the header, 6 rows and the empty end.
        ASSERT_EQ(lines.size(), rates + 2) << file.toStdString() << ": header, rows, final empty";
        EXPECT_TRUE(lines.last().isEmpty()) << file.toStdString();
        const qsizetype fields = lines.first().count(',');
        // Stops before the empty last piece, which has no commas. The ASSERT ends the test at the
        // first bad row instead of reporting thousands.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            ASSERT_EQ(lines[i].count(','), fields) << file.toStdString() << " line " << i + 1;
    }
    // Validates once after the loop, so the imported definitions and payloads are checked
    // together. An empty problem list means not even a minor finding is tolerated.
    EXPECT_EQ(ProjectValidator::validate(ProjectScanner::scan(root.path(), 200000)),
              QList<Problem>{});
}
