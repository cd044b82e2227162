/*
 * Tests how new project objects come into being: checking the name, building the JSON skeleton in
 * memory, and writing the files. The first two steps are pure functions and are tested without a
 * disk, while creation runs in a temporary folder. Creating a table writes two files, a CSV
 * payload with just a header and the definition that names it, so many tests ask what remains on
 * disk when one of them cannot be written. Other tests pin the default folder of a kind and the
 * folders in which a table kind may lie.
 */
#include "core/object_templates.h"

#include "core/object_type_registry.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::contentOf;
using kivo::test::writeRaw;

// An empty result means the name is valid; otherwise the text is the message for the user. The
// rules are tried in a fixed order: empty, length, first letter, remaining characters.
TEST(ObjectTemplates, ValidateObjectNameReportsTheFirstBrokenRule) {
    struct Case {
        QString name;
        QString message;
    };
    // 64 characters pass and 65 fail. The name made of "1" and 69 letters breaks two rules and
    // must report its length, while "1abc" reports the first letter. In "a.b c" the point is
    // reported because it comes before the blank. The emoji takes two UTF-16 units in a QString,
    // yet the message must show it whole and not half of the pair. Accented letters are refused,
    // as only A to Z count as letters.
    const Case cases[] = {
        {"", "Name is required."},
        {QString(64, QLatin1Char('a')), ""},
        {QString(65, QLatin1Char('a')), "Name must be at most 64 characters."},
        {QStringLiteral("1") + QString(69, QLatin1Char('a')),
         "Name must be at most 64 characters."},
        {"1abc", "Name must start with a letter (A\u2013Z)."},
        {"_abc", "Name must start with a letter (A\u2013Z)."},
        {"\u00e9t\u00e9", "Name must start with a letter (A\u2013Z)."},
        {"a b", "Name may contain only letters, digits, '_' and '-' (found ' ')."},
        {"Caf\u00e9", "Name may contain only letters, digits, '_' and '-' (found '\u00e9')."},
        {"a.b c", "Name may contain only letters, digits, '_' and '-' (found '.')."},
        {QStringLiteral("x\U0001F600"),
         QStringLiteral(
             "Name may contain only letters, digits, '_' and '-' (found '\U0001F600').")},
        {"my-table_2", ""},
        {"Z", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObjectTemplates::validateObjectName(c.name), c.message) << c.name.toStdString();
}

TEST(ObjectTemplates, SkeletonsHoldTheCommonKeysAndTheKeysOfTheirKind) {
    struct Case {
        ObjectKind kind;
        QStringList kindKeys;
    };
    // Lists just the keys that belong to the kind, since the loop adds the four common ones.
    // Document and Variable have none of their own, and their skeletons still carry the common
    // keys.
    const Case cases[] = {
        {ObjectKind::Source, {"connector", "location", "options", "schema"}},
        {ObjectKind::Pipeline, {"controls", "output", "source", "steps"}},
        {ObjectKind::Table, {"indices", "payload", "valueColumns"}},
        {ObjectKind::MortalityTable,
         {"ageBasis", "indices", "payload", "rateUnit", "riskClass", "selectPeriodYears", "sex",
          "smoker", "sourceReference", "structure", "valueColumns"}},
        {ObjectKind::Product, {"features", "library", "modelPoints", "parameters"}},
        {ObjectKind::Rollup, {"level", "members"}},
        {ObjectKind::OutputSet, {"variables"}},
        {ObjectKind::Scenario, {"economic", "mortality"}},
        {ObjectKind::RunPlan, {"products", "rollups", "runNumbers", "scenarios"}},
        {ObjectKind::RunConfig,
         {"dynamic", "outputSet", "projectionYears", "results", "runtime", "startDate",
          "stochastic"}},
        {ObjectKind::Document, {}},
        {ObjectKind::Variable, {}},
    };
    for (const Case& c : cases) {
        const QJsonObject object = ObjectTemplates::skeleton(c.kind, QStringLiteral("Base"));
        QStringList expected = c.kindKeys;
        expected << "description"
                 << "kind"
                 << "name"
                 << "schemaVersion";
        // QJsonObject::keys() returns the keys in sorted order, so the expected list must be
        // sorted before the two are compared.
        expected.sort();
        EXPECT_EQ(object.keys(), expected) << objectKindId(c.kind).toStdString();
        EXPECT_EQ(object["kind"].toString(), objectKindId(c.kind));
        EXPECT_EQ(object["name"].toString(), "Base");
        // The default text tells a missing key from an empty one; without it both would read as an
        // empty string.
        EXPECT_EQ(object["description"].toString(QStringLiteral("<absent>")), "");
        EXPECT_EQ(object["schemaVersion"].toInteger(), 1);
    }

    const QJsonObject config = ObjectTemplates::skeleton(ObjectKind::RunConfig, "Run");
    // The start date is the last day of the current year, so the expected text is built from
    // today's date: in 2030 it would be 2030-12-31.
    EXPECT_EQ(config["startDate"].toString(),
              QStringLiteral("%1-12-31").arg(QDate::currentDate().year()));
    // Whole objects are compared here, so an added or dropped runtime setting fails as well as a
    // changed one.
    EXPECT_EQ(config["runtime"].toObject(), (QJsonObject{{"maxErrors", 100},
                                                         {"method", "local"},
                                                         {"modelPointBatchSize", 10000},
                                                         {"splitOuterBy", "products"}}));
    const QJsonObject pipeline = ObjectTemplates::skeleton(ObjectKind::Pipeline, "P");
    EXPECT_EQ(pipeline["controls"].toObject()["reconcile"].toArray(), QJsonArray{"policyCount"});
    const QJsonObject scenario = ObjectTemplates::skeleton(ObjectKind::Scenario, "S");
    // The base table is present but empty, and the transforms are an empty array and not a missing
    // key.
    EXPECT_EQ(scenario["mortality"].toObject(),
              (QJsonObject{{"baseTable", ""}, {"transforms", QJsonArray()}}));
}

// Each test gets its own empty folder without a project manifest, which creation does not need.
// Folders that a test expects are made by the create call or by its own setup.
class ObjectTemplatesCreate : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return root.filePath(relative); }
    QTemporaryDir root;
};

TEST_F(ObjectTemplatesCreate, MortalityTableWritesHeaderOnlyPayloadThenSortedDefinition) {
    // The empty last argument asks for the default folder of the kind, which for mortality tables
    // is assumptions/mortality.
    auto created = ObjectTemplates::create(root.path(), ObjectKind::MortalityTable, "Basic", {});
    ASSERT_TRUE(created.ok()) << created.error.toStdString();
    EXPECT_EQ(*created.value, path("assumptions/mortality/Basic.table.json"));
    // The header lists the index names and then the value column, matching "indices" and
    // "valueColumns" in the definition below.
    EXPECT_EQ(contentOf(path("assumptions/mortality/Basic.csv")), "issueAge,duration,q\n");
    // Compared as raw text to pin the layout too: keys in alphabetical order, indents of four
    // blanks and a final newline.
    EXPECT_EQ(contentOf(*created.value), "{\n"
                                         "    \"ageBasis\": \"ALB\",\n"
                                         "    \"description\": \"\",\n"
                                         "    \"indices\": [\n"
                                         "        {\n"
                                         "            \"name\": \"issueAge\",\n"
                                         "            \"type\": \"integer\"\n"
                                         "        },\n"
                                         "        {\n"
                                         "            \"name\": \"duration\",\n"
                                         "            \"type\": \"integer\"\n"
                                         "        }\n"
                                         "    ],\n"
                                         "    \"kind\": \"mortalityTable\",\n"
                                         "    \"name\": \"Basic\",\n"
                                         "    \"payload\": \"Basic.csv\",\n"
                                         "    \"rateUnit\": \"perThousand\",\n"
                                         "    \"riskClass\": \"\",\n"
                                         "    \"schemaVersion\": 1,\n"
                                         "    \"selectPeriodYears\": 25,\n"
                                         "    \"sex\": \"\",\n"
                                         "    \"smoker\": \"\",\n"
                                         "    \"sourceReference\": \"\",\n"
                                         "    \"structure\": \"selectUltimate\",\n"
                                         "    \"valueColumns\": [\n"
                                         "        \"q\"\n"
                                         "    ]\n"
                                         "}\n");
}

TEST_F(ObjectTemplatesCreate, AssumptionTableAndDocumentGoToTheGivenOrDefaultFolder) {
    // This folder does not exist yet, so the test also shows that create makes it.
    const QString family = path("assumptions/lapse");
    auto table = ObjectTemplates::create(root.path(), ObjectKind::Table, "Lapse", family);
    ASSERT_TRUE(table.ok()) << table.error.toStdString();
    EXPECT_EQ(*table.value, family + "/Lapse.table.json");
    EXPECT_EQ(contentOf(family + "/Lapse.csv"), "key,value\n");

    auto document = ObjectTemplates::create(root.path(), ObjectKind::Document, "Notes", {});
    ASSERT_TRUE(document.ok()) << document.error.toStdString();
    EXPECT_EQ(*document.value, path("docs/Notes.md"));
    // A document is Markdown, not JSON: its name becomes the heading, and the skeleton's keys do
    // not appear in the file.
    EXPECT_EQ(contentOf(*document.value), "# Notes\n\n");

    auto config = ObjectTemplates::create(root.path(), ObjectKind::RunConfig, "Main", {});
    ASSERT_TRUE(config.ok()) << config.error.toStdString();
    EXPECT_EQ(*config.value, path("runs/Main.runconfig.json"));
}

TEST_F(ObjectTemplatesCreate, RefusesWithoutWritingAnything) {
    // The contents are distinctive so that the checks at the end can tell an untouched file from
    // one overwritten by a template.
    writeRaw(path("assumptions/mortality/Taken.csv"), "other,data\n");
    writeRaw(path("docs/Notes.md"), "mine\n");
    writeRaw(path("scenarios/Base.scenario.json"), "{}\n");
    // A path below a regular file can never become a folder, which forces the folder creation for
    // blocker/sub to fail.
    writeRaw(path("blocker"), "a file where a folder would go\n");

    struct Case {
        ObjectKind kind;
        QString name;
        QString folder;
        QString message;
    };
    // Messages that name a path show it with the separators of the platform, so the expected text
    // needs the same conversion.
    const auto native = [this](const char* relative) {
        return QDir::toNativeSeparators(path(QLatin1String(relative)));
    };
    // The rows cover a bad name, kinds without a template, an existing payload or target file, a
    // folder that cannot be made, and a table placed in the wrong folder. For Taken the
    // definition's name is free and the payload's name is in use, and that alone must stop the
    // call. The folder rule includes subfolders: assumptions/mortality/select is refused to
    // assumption tables just like its parent.
    const Case cases[] = {
        {ObjectKind::Scenario, "1st", {}, "Name must start with a letter (A\u2013Z)."},
        {ObjectKind::Variable,
         "Reserve",
         {},
         "Variable objects cannot be created from a template."},
        {ObjectKind::ModelPoints,
         "Inforce",
         {},
         "Model Point File objects cannot be created from a template."},
        {ObjectKind::MortalityTable,
         "Taken",
         {},
         native("assumptions/mortality/Taken.csv") + " already exists."},
        {ObjectKind::Document, "Notes", {}, native("docs/Notes.md") + " already exists."},
        {ObjectKind::Scenario,
         "Base",
         {},
         native("scenarios/Base.scenario.json") + " already exists."},
        {ObjectKind::Product, "P", path("blocker/sub"),
         "Cannot create folder " + native("blocker/sub") + "."},
        // A table in the other table kind's folder would be read as that kind.
        {ObjectKind::MortalityTable, "Lapse", path("assumptions/lapse"),
         "Mortality tables belong in the folder assumptions/mortality."},
        {ObjectKind::MortalityTable, "Loose", path("tables"),
         "Mortality tables belong in the folder assumptions/mortality."},
        {ObjectKind::Table, "Lapse", path("assumptions/mortality"),
         "Assumption tables belong in a folder other than assumptions/mortality, such as "
         "assumptions/global."},
        {ObjectKind::Table, "Lapse", path("assumptions/mortality/select"),
         "Assumption tables belong in a folder other than assumptions/mortality, such as "
         "assumptions/global."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ObjectTemplates::create(root.path(), c.kind, c.name, c.folder).error, c.message)
            << c.name.toStdString();
    }
    // No definition may appear beside the foreign CSV, because it would adopt data that belongs to
    // something else.
    EXPECT_FALSE(QFile::exists(path("assumptions/mortality/Taken.table.json")));
    // The wrong-folder cases must be refused before the folder is made, so that no empty folders
    // stay behind.
    EXPECT_FALSE(QFile::exists(path("assumptions/lapse")));
    EXPECT_FALSE(QFile::exists(path("tables")));
    EXPECT_FALSE(QFile::exists(path("assumptions/mortality/Lapse.csv")));
    EXPECT_EQ(contentOf(path("assumptions/mortality/Taken.csv")), "other,data\n");
    EXPECT_EQ(contentOf(path("docs/Notes.md")), "mine\n");
    EXPECT_EQ(contentOf(path("scenarios/Base.scenario.json")), "{}\n");
}

// The counterpart to the refusals above: a mortality table may lie anywhere below
// assumptions/mortality, and an assumption table anywhere outside it, even outside assumptions.
TEST_F(ObjectTemplatesCreate, TablesGoToAnyFolderOfTheirKind) {
    const struct {
        ObjectKind kind;
        const char* folder;
    } cases[] = {
        {ObjectKind::MortalityTable, "assumptions/mortality/select"},
        {ObjectKind::Table, "assumptions/lapse"},
        {ObjectKind::Table, "tables"},
    };
    for (const auto& c : cases) {
        auto created = ObjectTemplates::create(root.path(), c.kind, "T", path(c.folder));
        ASSERT_TRUE(created.ok()) << c.folder << ": " << created.error.toStdString();
        // Reads the kind back from the path relative to the project, as no kind is passed in. A
        // folder accepted by create but classified as the other kind would give the new table the
        // wrong kind.
        EXPECT_EQ(ObjectTypeRegistry::classify(QDir(root.path()).relativeFilePath(*created.value),
                                               false)
                      .kind,
                  c.kind)
            << c.folder;
    }
}

TEST_F(ObjectTemplatesCreate, AFailedDefinitionWriteRemovesThePayloadJustWritten) {
    // A dangling link in the definition's place does not count as an existing file, but the
    // atomic write through it fails: only the definition's write goes wrong.
    ASSERT_TRUE(QDir().mkpath(path("assumptions/global")));
    // The first argument is the target and the second the link. The target's folder "nowhere" does
    // not exist, so nothing can be written through the link. The link has to lie in
    // assumptions/global, since create below is given no folder and uses that default for
    // assumption tables.
    ASSERT_TRUE(
        QFile::link(path("nowhere/Rates.table.json"), path("assumptions/global/Rates.table.json")));
    auto blocked = ObjectTemplates::create(root.path(), ObjectKind::Table, "Rates", {});
    EXPECT_FALSE(blocked.ok());
    // The wording is left open because it depends on why the write failed; what matters is that
    // some reason reaches the caller.
    EXPECT_FALSE(blocked.error.isEmpty());
    // A payload left behind would have no definition, and it would block a second attempt at the
    // same name with an "already exists" refusal.
    EXPECT_FALSE(QFile::exists(path("assumptions/global/Rates.csv")));
}
