/*
 * Checks what the properties dock lists for a path in a prepared project. Most tests show a path
 * and either flatten the tree into lines of text or look up a single row and inspect its text,
 * icon or tool tip. Files written during a test are read straight from disk when shown, while a
 * rescan of the session refreshes the path on display and brings problems up to date. One test
 * skips files and feeds JSON values directly to the dock to reach its depth and count limits, and
 * the last one follows the session through scans, closing and reopening.
 */
#include "studio/panels/docks/properties_dock.h"

#include "core/bounded_text.h"
#include "core/tests/support/text_printers.h"
#include "studio/icons.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"
#include "support/dock_lookup.h"
#include "support/docks_project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// Every row of the tree as "Section › Name = Value", depth first; the modification time,
// which depends on the clock, is left out.
QStringList shownRows(const QTreeWidget& tree) {
    QStringList rows;
    // The lambda receives itself as an argument because it has no name to call itself by, and the
    // explicit void return type is needed for that recursive call. An empty prefix marks a
    // section, whose title the outer loop has already listed. For deeper items the prefix grows,
    // so max inside issueAges ends up as "Definition › parameters › issueAges › max = 65".
    const auto walk = [&](const auto& self, const QTreeWidgetItem* item,
                          const QString& prefix) -> void {
        const QString name =
            prefix.isEmpty() ? item->text(0) : prefix + QStringLiteral(" › ") + item->text(0);
        if (!prefix.isEmpty() && item->text(0) != QLatin1String("Modified"))
            rows << name + QStringLiteral(" = ") + item->text(1);
        for (int i = 0; i < item->childCount(); ++i)
            self(self, item->child(i), name);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        rows << tree.topLevelItem(i)->text(0);
        walk(walk, tree.topLevelItem(i), QString());
    }
    return rows;
}

// Looks only at the direct children of a section and returns the first match, or null when there
// is none, so callers check the result before using it. The item belongs to the tree, and a new
// lookup is needed after another path is shown.
const QTreeWidgetItem* findRow(const QTreeWidget& tree, const QString& section,
                               const QString& name) {
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = tree.topLevelItem(i);
        // The section test sits in the loop condition, so sections with another title are passed
        // over without visiting their children.
        for (int j = 0; top->text(0) == section && j < top->childCount(); ++j) {
            if (top->child(j)->text(0) == name)
                return top->child(j);
        }
    }
    return nullptr;
}

class PropertiesDockTest : public test::StudioTest {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a project that
    // was not set up.
    void SetUp() override { ASSERT_TRUE(project_.ok()); }

    // Found by object name, so the dock's tree has to keep the name propertiesTree.
    QTreeWidget& tree() { return *dock_.findChild<QTreeWidget*>(QStringLiteral("propertiesTree")); }
    // Takes a path relative to the project and hands the dock the full one. The rows are read
    // right after the call, so the dock has to fill its tree before showPath returns.
    QStringList show(const QString& relativePath) {
        dock_.showPath(project_.path(relativePath));
        return shownRows(tree());
    }

    // The order of these two members matters: the dock is given a pointer to the project's
    // session, so the project must be built first and destroyed last.
    test::DocksProject project_;
    PropertiesDock dock_{&project_.session()};
};

struct KindCase {
    const char* path;
    QStringList rows;
};

TEST_F(PropertiesDockTest, ShowsTheFactsOfEachKindOfPath) {
    // The size is taken from the disk so that the expected text follows the file's contents. It
    // prints plain digits with no grouping or larger unit, which suits only small files.
    const auto sizeOf = [&](const char* path) {
        return QStringLiteral("File › Size = %1 bytes")
            .arg(QFileInfo(project_.path(QString::fromLatin1(path))).size());
    };
    // Each list is complete and in order, so an extra, missing or moved row fails. JSON fields
    // appear sorted by key, arrays by index. A model point file is named without its extension,
    // while the data file Lapse.csv keeps it. Table rows are counted without the header line, and
    // the family shown for files under assumptions is the name of their folder.
    const KindCase cases[] = {
        {"model/products/Term10.product.json",
         {"General",
          "General › Name = Term10",
          "General › Kind = Product",
          "General › Path = model/products/Term10.product.json",
          "File",
          sizeOf("model/products/Term10.product.json"),
          "File › Writable = Yes",
          "Definition",
          "Definition › description = Ten-year level term",
          "Definition › features = [2 item(s)]",
          "Definition › features › [0] = level premium",
          "Definition › features › [1] = no surrender value",
          "Definition › kind = product",
          "Definition › name = Term10",
          "Definition › parameters = {2 field(s)}",
          "Definition › parameters › issueAges = {2 field(s)}",
          "Definition › parameters › issueAges › max = 65",
          "Definition › parameters › issueAges › min = 18",
          "Definition › parameters › termYears = 10",
          "Definition › schemaVersion = 1"}},
        {"assumptions/lapse/Lapse.table.json",
         {"General", "General › Name = Lapse", "General › Kind = Assumption Table",
          "General › Family = lapse", "General › Path = assumptions/lapse/Lapse.table.json", "File",
          sizeOf("assumptions/lapse/Lapse.table.json"), "File › Writable = Yes", "Definition",
          "Definition › indices = [1 item(s)]", "Definition › indices › [0] = {2 field(s)}",
          "Definition › indices › [0] › name = duration", "Definition › indices › [0] › type = int",
          "Definition › kind = table", "Definition › name = Lapse",
          "Definition › payload = Lapse.csv", "Definition › schemaVersion = 1",
          "Definition › valueColumns = [1 item(s)]", "Definition › valueColumns › [0] = rate"}},
        {"assumptions/lapse/Lapse.csv",
         {"General", "General › Name = Lapse.csv", "General › Kind = Data File",
          "General › Family = lapse", "General › Path = assumptions/lapse/Lapse.csv", "File",
          sizeOf("assumptions/lapse/Lapse.csv"), "File › Writable = Yes", "Table",
          "Table › Rows = 3", "Table › Columns = 2", "Table › Header = duration, rate"}},
        // The delimiter is detected: semicolons here.
        {"data/modelpoints/Sample.csv",
         {"General", "General › Name = Sample", "General › Kind = Model Point File",
          "General › Path = data/modelpoints/Sample.csv", "File",
          sizeOf("data/modelpoints/Sample.csv"), "File › Writable = Yes", "Table",
          "Table › Rows = 2", "Table › Columns = 4",
          "Table › Header = POL_NUMBER, AGE_AT_ENTRY, SUM_ASSURED, ANNUAL_PREM"}},
        // Hidden entries are not counted.
        {"model",
         {"General", "General › Name = model", "General › Kind = Folder", "General › Path = model",
          "File", "File › Entries = 4", "File › Writable = Yes"}},
        // Nothing more is said of a missing path, not even its problems.
        {"scenarios/Gone.scenario.json",
         {"General", "General › Name = Gone", "General › Kind = Scenario",
          "General › Path = scenarios/Gone.scenario.json", "General › Status = Missing on disk"}},
        {"scenarios/Renamed.scenario.json",
         {"General", "General › Name = Renamed", "General › Kind = Scenario",
          "General › Path = scenarios/Renamed.scenario.json", "File",
          sizeOf("scenarios/Renamed.scenario.json"), "File › Writable = Yes", "Definition",
          "Definition › kind = scenario", "Definition › name = Shock",
          "Definition › schemaVersion = 1", "Problems",
          "Problems › Warning = \"name\" is \"Shock\" but the file is named \"Renamed\". "
          "References use the file name."}},
    };
    // The trace adds the path to a failure message, and EXPECT lets the remaining cases run after
    // one has failed.
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(show(QString::fromLatin1(c.path)), c.rows);
    }
}

TEST_F(PropertiesDockTest, TheProjectFolderIsNotClassifiedAndTheManifestIsProjectSettings) {
    dock_.showPath(project_.root());
    // Seven folders, the manifest and README.md; .gitignore is hidden.
    EXPECT_EQ(
        shownRows(tree()),
        (QStringList{"General", "General › Name = Docks", "General › Kind = Unknown",
                     "General › Path = .", "File", "File › Entries = 9", "File › Writable = Yes"}));

    // The manifest appears under a fixed name instead of its file name. Its own "name" field,
    // Docks Demo, is listed only as part of the definition.
    const QStringList manifest = show(QStringLiteral("kivo.project.json"));
    EXPECT_TRUE(manifest.contains(QStringLiteral("General › Name = Project Settings")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("General › Kind = Project")));
    EXPECT_TRUE(manifest.contains(QStringLiteral("Definition › name = Docks Demo")));
}

TEST_F(PropertiesDockTest, ADefinitionThatDoesNotParseShowsTheReadersErrorAndItsProblem) {
    const QString path = project_.path(QStringLiteral("scenarios/Broken.scenario.json"));
    show(QStringLiteral("scenarios/Broken.scenario.json"));
    const QTreeWidgetItem* error =
        findRow(tree(), QStringLiteral("Definition"), QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    // Only the start is compared, which leaves the rest of the parser's wording free. This row
    // gives the full path in native form and the line, whereas the problem row below begins with
    // the column.
    EXPECT_TRUE(error->text(1).startsWith(QDir::toNativeSeparators(path) +
                                          QStringLiteral(": JSON syntax error at line 4")))
        << error->text(1).toStdString();
    // The error has to be the only row of its section, so no fields of a half-read definition are
    // shown beside it.
    EXPECT_EQ(error->parent()->childCount(), 1);

    const QTreeWidgetItem* problem =
        findRow(tree(), QStringLiteral("Problems"), QStringLiteral("Error"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->text(1).startsWith(QStringLiteral("JSON syntax error (column")));
    EXPECT_TRUE(test::sameIcon(problem->icon(0), icons::error()));

    // A second file is needed for the other severity: this one parses, but its name differs from
    // its file name, which gives a warning.
    show(QStringLiteral("scenarios/Renamed.scenario.json"));
    const QTreeWidgetItem* warning =
        findRow(tree(), QStringLiteral("Problems"), QStringLiteral("Warning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(test::sameIcon(warning->icon(0), icons::warning()));
}

TEST_F(PropertiesDockTest, SectionsAreBoldSpanBothColumnsAndCarryTheKindsIcon) {
    show(QStringLiteral("model/products/Term10.product.json"));
    for (int i = 0; i < tree().topLevelItemCount(); ++i) {
        const QTreeWidgetItem* section = tree().topLevelItem(i);
        SCOPED_TRACE(section->text(0).toStdString());
        EXPECT_EQ(section->font(0).weight(), QFont::Bold);
        EXPECT_TRUE(section->isFirstColumnSpanned());
        EXPECT_TRUE(section->isExpanded());
    }
    // The first section is General, and it carries the icon of the object's kind.
    EXPECT_TRUE(
        test::sameIcon(tree().topLevelItem(0)->icon(0), icons::forKind(ObjectKind::Product)));
    const QTreeWidgetItem* name =
        findRow(tree(), QStringLiteral("General"), QStringLiteral("Name"));
    EXPECT_EQ(name->toolTip(1), QStringLiteral("Term10"));
}

// Values taken from a file read as they are in their tool tips, line breaks kept.
TEST_F(PropertiesDockTest, ValueToolTipsReadAsTheValue) {
    // Qt tool tips switch to rich text by themselves when a string looks like markup, and rich
    // text folds line breaks. A raw value could therefore read differently in its tool tip, so
    // both risks are put into one string.
    const QString description = test::kHeadlineMarkup + QStringLiteral("\nsecond line");
    const QJsonObject product{{"kind", "product"},
                              {"schemaVersion", 1},
                              {"name", "Hostile"},
                              {"description", description}};
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Hostile.product.json"),
                               QJsonDocument(product).toJson()));
    ASSERT_TRUE(project_.rescan());
    show(QStringLiteral("model/products/Hostile.product.json"));
    const QTreeWidgetItem* row =
        findRow(tree(), QStringLiteral("Definition"), QStringLiteral("description"));
    ASSERT_NE(row, nullptr);
    // The cell must hold the value exactly as stored. Only the tool tip is compared in its
    // displayed form.
    EXPECT_EQ(row->text(1), description);
    EXPECT_EQ(test::shownToolTip(row->toolTip(1)), description);
}

// A name of millions of characters, and the problem that quotes it, are listed cut.
TEST_F(PropertiesDockTest, AHugeValueAndTheProblemQuotingItAreListedCut) {
    // The name also differs from the file name Alias, so the same long text turns up twice: as a
    // field of the definition and quoted inside the warning.
    const QString name(5'000'000, u'N');
    const QJsonObject product{{"kind", "product"}, {"schemaVersion", 1}, {"name", name}};
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Alias.product.json"),
                               QJsonDocument(product).toJson()));
    ASSERT_TRUE(project_.rescan());
    show(QStringLiteral("model/products/Alias.product.json"));
    const QTreeWidgetItem* value =
        findRow(tree(), QStringLiteral("Definition"), QStringLiteral("name"));
    ASSERT_NE(value, nullptr);
    // Compared, not printed: a failure would quote millions of characters.
    EXPECT_TRUE(value->text(1) == boundedText(name));
    const QTreeWidgetItem* problem =
        findRow(tree(), QStringLiteral("Problems"), QStringLiteral("Warning"));
    ASSERT_NE(problem, nullptr);
    // The limit covers the whole message, including the words around the quoted name. The next
    // check makes sure that the beginning survives the cut.
    EXPECT_LE(problem->text(1).size(), kTextLimit);
    EXPECT_TRUE(problem->text(1).startsWith(QStringLiteral("\"name\" is \"NNN")));
}

TEST_F(PropertiesDockTest, TablesArePreviewedUpToFourMebibytesInclusive) {
    // The header and each row take 4 bytes, so the loop stops at exactly 4,194,304 bytes. That
    // makes 1,048,576 lines, or 1,048,575 rows once the header is taken off.
    QByteArray bytes = "a,b\n";
    while (bytes.size() < 4 * 1024 * 1024)
        bytes += "1,2\n";
    ASSERT_TRUE(project_.write(QStringLiteral("data/raw/limit.csv"), bytes));
    // One more byte puts this file just over the limit, so the two files pin down the boundary
    // from both sides.
    ASSERT_TRUE(project_.write(QStringLiteral("data/raw/above.csv"), bytes + "3"));

    const QStringList limit = show(QStringLiteral("data/raw/limit.csv"));
    EXPECT_TRUE(limit.contains(QStringLiteral("File › Size = 4.00 MiB")));
    EXPECT_TRUE(limit.contains(QStringLiteral("Table › Rows = 1,048,575")));
    // contains() compares whole entries, so this looks for the section title itself: above the
    // limit the section is left out, not shown empty.
    EXPECT_FALSE(show(QStringLiteral("data/raw/above.csv")).contains(QStringLiteral("Table")));
}

TEST_F(PropertiesDockTest, TableFilesOfAnyCaseAreParsedAndAParseErrorIsOneRow) {
    ASSERT_TRUE(
        project_.write(QStringLiteral("docs/Rates.TSV"), "age\tq\n40\t0.001\n41\t0.0012\n"));
    ASSERT_TRUE(project_.write(QStringLiteral("docs/quoted.tsv"), "a;b\n1;2\n"));
    ASSERT_TRUE(project_.write(QStringLiteral("docs/broken.csv"), "a,b\n\"1,2\n"));

    const QStringList rates = show(QStringLiteral("docs/Rates.TSV"));
    EXPECT_TRUE(rates.contains(QStringLiteral("Table › Columns = 2")));
    EXPECT_TRUE(rates.contains(QStringLiteral("Table › Header = age, q")));
    // A .tsv file's delimiter is detected too, not assumed to be a tab.
    EXPECT_TRUE(
        show(QStringLiteral("docs/quoted.tsv")).contains(QStringLiteral("Table › Header = a, b")));
    const QStringList broken = show(QStringLiteral("docs/broken.csv"));
    // Comparing everything from the section title onwards shows that the error stands alone, with
    // no row or column counts from the part already read.
    EXPECT_EQ(broken.mid(broken.indexOf(QStringLiteral("Table"))),
              (QStringList{"Table", "Table › Error = Line 2: quoted field is never closed."}));
}

TEST_F(PropertiesDockTest, JsonValuesShowTheirCountsDownToDepthFiveAndTwoHundredItems) {
    // 250 items exceed the 200 that are listed, so the row has to tell the full count while its
    // children stop at index 199.
    QJsonArray many;
    for (int i = 0; i < 250; ++i)
        many.append(i);
    // Seven wrappings around the innermost object give eight nested objects, at depths 0 to 7. The
    // one at depth 6 therefore still has a field that could be listed, which makes its missing
    // children a result of the limit.
    QJsonObject deep{{"leaf", true}};
    for (int level = 0; level < 7; ++level)
        deep = QJsonObject{{"inner", deep}};

    // Rows are added to this section in call order, and the child indexes below rely on it: 0 is
    // the long array, 1 the nested object, and the plain values follow.
    QTreeWidgetItem* section = dock_.section(QStringLiteral("Values"));
    dock_.addJson(section, QStringLiteral("many"), many, 0);
    dock_.addJson(section, QStringLiteral("deep"), deep, 0);
    // The value 1e21 is beyond the range of a 64-bit integer and is expected in exponent form.
    // 1200 has to appear without a decimal point or a thousands separator, and a default
    // QJsonValue is null.
    for (const auto& [name, value] :
         {std::pair{"tenth", QJsonValue(0.1)}, std::pair{"huge", QJsonValue(1e21)},
          std::pair{"whole", QJsonValue(1200)}, std::pair{"flag", QJsonValue(false)},
          std::pair{"nothing", QJsonValue()},
          std::pair{"text", QJsonValue(QStringLiteral("level"))}})
        dock_.addJson(section, QString::fromLatin1(name), value, 0);

    const QTreeWidgetItem* manyRow = section->child(0);
    EXPECT_EQ(manyRow->text(1), QStringLiteral("[250 item(s)]"));
    EXPECT_TRUE(manyRow->toolTip(1).isEmpty());
    // Both containers sit at depth 0, yet the array of 250 items stays closed while the nested
    // object with one field is expected to be open.
    EXPECT_FALSE(manyRow->isExpanded());
    // Fatal on purpose, since child(199) would be null if fewer items were listed.
    ASSERT_EQ(manyRow->childCount(), 200);
    EXPECT_EQ(manyRow->child(199)->text(0), QStringLiteral("[199]"));
    EXPECT_EQ(manyRow->child(199)->text(1), QStringLiteral("199"));

    // The containers at depths 0 to 5 list their children; the one at depth 6 only its count.
    const QTreeWidgetItem* container = section->child(1);
    EXPECT_TRUE(container->isExpanded());
    for (int depth = 0; depth < 6; ++depth) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(container->childCount(), 1);
        container = container->child(0);
        EXPECT_FALSE(container->isExpanded());
    }
    EXPECT_EQ(container->text(1), QStringLiteral("{1 field(s)}"));
    EXPECT_EQ(container->childCount(), 0);

    QStringList scalars;
    for (int i = 2; i < section->childCount(); ++i)
        scalars << section->child(i)->text(1);
    EXPECT_EQ(scalars, (QStringList{"0.1", "1e+21", "1200", "false", "null", "level"}));
}

TEST_F(PropertiesDockTest, FollowsTheSessionScansAndClose) {
    const QString sample = project_.path(QStringLiteral("data/modelpoints/Sample.csv"));
    dock_.showPath(sample);
    ASSERT_TRUE(project_.write(QStringLiteral("data/modelpoints/Sample.csv"),
                               "POL_NUMBER,AGE_AT_ENTRY\n1,40\n2,35\n3,50\n"));
    // The dock is not told to show the path again. The new row count, 3 where the project's own
    // file has 2, has to arrive through the scan alone.
    ASSERT_TRUE(project_.rescan());
    EXPECT_TRUE(shownRows(tree()).contains(QStringLiteral("Table › Rows = 3")));

    // A deleted file stays the current path and is reported as missing after the next scan,
    // instead of emptying the dock.
    ASSERT_TRUE(QFile::remove(sample));
    ASSERT_TRUE(project_.rescan());
    EXPECT_TRUE(shownRows(tree()).contains(QStringLiteral("General › Status = Missing on disk")));

    project_.session().close();
    // Closing the session clears both the tree and the remembered path.
    EXPECT_EQ(tree().topLevelItemCount(), 0);
    EXPECT_TRUE(dock_.currentPath().isEmpty());
    // With no project open a path is remembered but nothing is shown.
    dock_.showPath(sample);
    EXPECT_EQ(tree().topLevelItemCount(), 0);
    EXPECT_EQ(dock_.currentPath(), sample);

    // Drops the path remembered above. Otherwise the dock would still hold one when the project
    // opens again, and the empty tree expected at the end would not follow.
    dock_.clear();
    // The spy is connected before open so that it cannot miss the signal. wait() returns true only
    // for a signal emitted while it is waiting, so the scan has to finish after open has returned,
    // within 30 seconds.
    QSignalSpy scanned(&project_.session(), &ProjectSession::scanFinished);
    ASSERT_TRUE(project_.session().open(project_.root()).isEmpty());
    ASSERT_TRUE(scanned.wait(30000));
    EXPECT_EQ(tree().topLevelItemCount(), 0);
}

} // namespace
} // namespace kivo::studio
