/*
 * Checks how study definitions and their data files are found, read, hashed and named in error
 * messages, and how CSV columns and numbers are looked up. The resolver tests each build their own
 * fixture project, write any extra files into it, and only then construct a resolver on its root.
 * That resolver carries state from call to call: a map of file hashes and the path of the last
 * definition read, so the order of calls within a test matters. The column and number tests call
 * free functions and need no project.
 */
#include "analysis/study_object_resolver.h"

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "core/file_io.h"
#include "core/json_file.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

namespace kivo::analysis {
namespace {

using test::FixtureProject;

// Hashes the raw bytes independently of the resolver, as lower-case hex. A file that cannot be
// opened fails the test but does not stop it.
QString sha256Of(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

TEST(StudyObjectResolver, IndexesDefinitionsByKindIdAndName) {
    FixtureProject project;
    const Resolver resolver(project.root());
    const QMap<QString, QString>& index = resolver.index();
    // A key joins the kind and the name with a colon, and the name is the file's name without its
    // double suffix: "runs/Standard.runconfig.json" is found as "runConfig:Standard".
    EXPECT_EQ(index.value(QStringLiteral("runConfig:Standard")),
              project.path(QStringLiteral("runs/Standard.runconfig.json")));
    EXPECT_EQ(index.value(QStringLiteral("mortalityTable:SelectUltimate2024")),
              project.path(QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json")));
    EXPECT_TRUE(index.contains(QStringLiteral("table:EquityHistory")));
    // Model point files, payloads and documents are no JSON definitions.
    for (const QString& key : index.keys())
        EXPECT_FALSE(key.startsWith(QLatin1String("modelPoints:"))) << key.toStdString();
    EXPECT_FALSE(index.contains(QStringLiteral("document:README")));
}

TEST(StudyObjectResolver, LastOfTwoSameNamedDefinitionsInCaseFoldedOrderWins) {
    FixtureProject project;
    // "scenarios/B" sorts after "scenarios/a" only when case is ignored.
    project.writeJson(QStringLiteral("scenarios/a/Twin.scenario.json"),
                      {{QStringLiteral("description"), QStringLiteral("lower")}});
    // Both files give the key of a scenario named "Twin". Compared by character code, "B" comes
    // before "a", so a case-sensitive order would let the "lower" file win instead.
    project.writeJson(QStringLiteral("scenarios/B/Twin.scenario.json"),
                      {{QStringLiteral("description"), QStringLiteral("upper")}});
    Resolver resolver(project.root());
    const Outcome<QJsonObject> found =
        resolver.object(ObjectKind::Scenario, QStringLiteral("Twin"), QStringLiteral("ctx"));
    ASSERT_TRUE(found.ok()) << found.error.toStdString();
    EXPECT_EQ(found.value->value(QStringLiteral("description")).toString(), "upper");
    EXPECT_EQ(resolver.lastPath(), project.path(QStringLiteral("scenarios/B/Twin.scenario.json")));
}

// The substitution works one way. "SelectUltimate2024" is indexed as a mortality table yet is
// found when an assumption table is asked for, while "EquityHistory", indexed as a plain table, is
// refused as a mortality table.
TEST(StudyObjectResolver, MortalityTableStandsInForAnAssumptionTableOnly) {
    FixtureProject project;
    Resolver resolver(project.root());
    EXPECT_TRUE(
        resolver
            .object(ObjectKind::Table, QStringLiteral("SelectUltimate2024"), QStringLiteral("ctx"))
            .ok());

    struct Case {
        ObjectKind kind;
        QString name;
        QString message;
    };
    // "baseline" fails although the project has "Baseline": names match by exact case, even though
    // case is ignored in ordering files. An empty name gets the ordinary message with empty
    // quotes.
    const Case cases[] = {
        {ObjectKind::MortalityTable, QStringLiteral("EquityHistory"),
         QStringLiteral("ctx: Mortality Table \"EquityHistory\" was not found in the project.")},
        {ObjectKind::Scenario, QStringLiteral("baseline"),
         QStringLiteral("ctx: Scenario \"baseline\" was not found in the project.")},
        {ObjectKind::Table, QString(),
         QStringLiteral("ctx: Assumption Table \"\" was not found in the project.")},
    };
    for (const Case& c : cases) {
        const Outcome<QJsonObject> found = resolver.object(c.kind, c.name, QStringLiteral("ctx"));
        EXPECT_FALSE(found.ok());
        EXPECT_EQ(found.error, c.message);
    }
}

TEST(StudyObjectResolver, HashesEachFileReadOnceUnderItsRelativePath) {
    FixtureProject project;
    Resolver resolver(project.root());
    const QString rel = QStringLiteral("scenarios/Baseline.scenario.json");
    for (int i = 0; i < 2; ++i)
        resolver.object(ObjectKind::Scenario, QStringLiteral("Baseline"), QStringLiteral("ctx"));
    // A file that cannot be read must leave no entry, so the map still has the single one from the
    // two reads of the same scenario.
    resolver.hash(project.path(QStringLiteral("no/such/file.csv")));

    ASSERT_EQ(resolver.hashes().size(), 1);
    EXPECT_EQ(resolver.hashes().value(rel), sha256Of(project.path(rel)));
    EXPECT_EQ(resolver.hashes().value(rel).size(), 64);
}

TEST(StudyObjectResolver, UnreadableDefinitionPassesTheReadersMessage) {
    FixtureProject project;
    const QString rel = QStringLiteral("scenarios/Broken.scenario.json");
    // The text stops after a key's colon, so parsing fails. The definition is still looked up by
    // its file name: the error is the reader's, not "was not found".
    project.write(rel, "{ \"kind\": ");
    Resolver resolver(project.root());
    // A good definition is read first so that there is a last path which the failed read could
    // wrongly replace.
    resolver.object(ObjectKind::Scenario, QStringLiteral("Baseline"), QStringLiteral("ctx"));
    const Outcome<QJsonObject> broken =
        resolver.object(ObjectKind::Scenario, QStringLiteral("Broken"), QStringLiteral("ctx"));
    EXPECT_FALSE(broken.ok());
    // The reader's message is expected exactly as it is, without the "ctx: " that begins the
    // not-found messages.
    EXPECT_EQ(broken.error, io::readJsonObject(project.path(rel)).error);
    // The broken file is hashed all the same; the last good definition stays the last path.
    EXPECT_TRUE(resolver.hashes().contains(rel));
    EXPECT_EQ(resolver.lastPath(),
              project.path(QStringLiteral("scenarios/Baseline.scenario.json")));
}

TEST(StudyObjectResolver, PayloadPathFollowsTheDefinitionsFolder) {
    FixtureProject project;
    Resolver resolver(project.root());
    // The definition has to be read before its payload path is asked for, since the expected path
    // lies in the folder of the file just read, "assumptions/economic".
    const Outcome<QJsonObject> table =
        resolver.object(ObjectKind::Table, QStringLiteral("EquityHistory"), QStringLiteral("ctx"));
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(resolver.payloadPath(*table.value),
              project.path(QStringLiteral("assumptions/economic/EquityHistory.csv")));
    // An absolute payload path comes back unchanged, whatever definition was read last.
    const QString absolute = project.path(QStringLiteral("elsewhere/returns.csv"));
    EXPECT_EQ(resolver.payloadPath({{QStringLiteral("payload"), absolute}}), absolute);
}

TEST(StudyObjectResolver, CsvReadsHashesAndReportsFailures) {
    FixtureProject project;
    project.write(QStringLiteral("assumptions/economic/bad.csv"), "a,b\n1,\"2\n");
    Resolver resolver(project.root());

    const QString good = QStringLiteral("assumptions/economic/EquityHistory.csv");
    const Outcome<CsvDocument> document = resolver.csv(project.path(good), QStringLiteral("ctx"));
    ASSERT_TRUE(document.ok()) << document.error.toStdString();
    // The header is kept apart from the rows, so the 30 counts data rows alone.
    EXPECT_EQ(document.value->header.size(), 4);
    EXPECT_EQ(document.value->rows.size(), 30);
    EXPECT_EQ(resolver.hashes().value(good), sha256Of(project.path(good)));

    // A file that cannot be read is reported under the caller's context, whereas one that is read
    // but malformed is reported under its path relative to the root.
    const QString missing = project.path(QStringLiteral("assumptions/economic/none.csv"));
    EXPECT_EQ(resolver.csv(missing, QStringLiteral("ctx")).error,
              QStringLiteral("ctx: ") + io::readFile(missing, io::kJsonFileLimit).error);
    EXPECT_EQ(resolver
                  .csv(project.path(QStringLiteral("assumptions/economic/bad.csv")),
                       QStringLiteral("ctx"))
                  .error,
              "assumptions/economic/bad.csv: Line 2: quoted field is never closed.");
}

TEST(StudyObjectResolver, RelativePathsUseSlashesAndStepOutOfTheRoot) {
    FixtureProject project;
    const Resolver resolver(project.root());
    EXPECT_EQ(resolver.rel(project.path(QStringLiteral("runs/Standard.runconfig.json"))),
              "runs/Standard.runconfig.json");
    EXPECT_EQ(resolver.rel(project.root() + QStringLiteral("/../outside.csv")), "../outside.csv");
}

TEST(StudyObjectResolver, ColumnMatchesTrimmedHeaderWithoutRegardToCase) {
    CsvDocument document;
    document.header = {QStringLiteral("year"), QStringLiteral(" IssueAge "),
                       QStringLiteral("issueage")};
    // Index 1 is " IssueAge ", which matches once trimmed and case-folded. The header at index 2
    // would match too, so the first match wins; -1 means there is none.
    EXPECT_EQ(column(document, QStringLiteral("issueAge")), 1);
    EXPECT_EQ(column(document, QStringLiteral("q")), -1);
}

TEST(StudyObjectResolver, ToNumberAcceptsFiniteNumbersOnly) {
    struct Case {
        QString text;
        bool ok;
        double value;
    };
    // "inf" and "nan" are listed because Qt's own conversion accepts them, so refusing them takes
    // a separate check for finiteness. The value of a failing case is never compared. The case "
    // 1,5" also shows that the message quotes the text untrimmed, with its leading space.
    const Case cases[] = {
        {QStringLiteral(" 0.5 "), true, 0.5},   {QStringLiteral("1e3"), true, 1000.0},
        {QStringLiteral("-0.25"), true, -0.25}, {QStringLiteral("abc"), false, 0.0},
        {QStringLiteral("inf"), false, 0.0},    {QStringLiteral("nan"), false, 0.0},
        {QStringLiteral(" 1,5"), false, 0.0},   {QString(), false, 0.0},
    };
    for (const Case& c : cases) {
        // The place is handed over as a callable, which lets its text be built only when a message
        // needs it.
        const Outcome<double> number =
            toNumber(c.text, [] { return QStringLiteral("f.csv row 3"); });
        // A wrong outcome has to end the test here, because the next branch dereferences the
        // value, which a failed conversion does not provide.
        ASSERT_EQ(number.ok(), c.ok) << c.text.toStdString();
        if (c.ok)
            EXPECT_DOUBLE_EQ(*number.value, c.value);
        else
            EXPECT_EQ(number.error,
                      QStringLiteral("f.csv row 3: \"%1\" is not a number.").arg(c.text));
    }
}

} // namespace
} // namespace kivo::analysis
