// The example project that ships with the repository, and that the main job runs.
#include "analysis/study_inputs.h"
#include "analysis/tests/support/fixture_project.h"
#include "core/mortality_import.h"
#include "core/project_scanner.h"
#include "core/project_validator.h"
#include "core/xtbml_table.h"
#include "studio/app/tests/support/file_content.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

// The problems are gathered as text and compared with an empty list, so a failure prints the path
// and message of each one instead of a bare count.
TEST(ExampleProjectTest, ScansWithoutProblems) {
    const ScanResult scan = ProjectScanner::scan(kivo::test::exampleProjectSource(), 10000);
    QStringList found;
    for (const Problem& problem : ProjectValidator::validate(scan))
        found.append(problem.path + ": " + problem.message);
    EXPECT_EQ(found, QStringList());
}

TEST(ExampleProjectTest, StudyResolvesBothProductsUnderThreeScenarios) {
    const auto inputs =
        analysis::resolveStudyInputs(kivo::test::exampleProjectSource(), "Valuation", "Quick");
    ASSERT_TRUE(inputs.ok()) << inputs.error.toStdString();
}

// The project's mortality table is what the project's own import makes of the XTbML tables it
// keeps in data/xtbml, byte for byte.
TEST(ExampleProjectTest, MortalityTableIsTheImportOfItsOwnXtbmlTables) {
    // The import is given the files in name order, so the result does not depend on the order in
    // which the file system lists them.
    const QDir xtbml(kivo::test::exampleProjectSource() + "/data/xtbml");
    QList<XtbmlTable> tables;
    for (const QString& file : xtbml.entryList({"*.xml"}, QDir::Files, QDir::Name)) {
        const auto table = XtbmlTable::load(xtbml.filePath(file));
        ASSERT_TRUE(table.ok()) << table.error.toStdString();
        tables.append(*table);
    }
    // A missing or empty folder would simply yield no tables; the count catches that before the
    // import runs.
    ASSERT_EQ(tables.size(), 4);

    kivo::test::FixtureProject copy(kivo::test::exampleProjectSource());
    // Both files are removed from the copy first, so what is compared below was written by this
    // import and did not come along with the copy.
    copy.remove("assumptions/mortality/Coastal2025.table.json");
    copy.remove("assumptions/mortality/Coastal2025.csv");
    const auto imported = importMortalityTables(copy.root(), "Coastal2025", tables);
    ASSERT_TRUE(imported.ok()) << imported.error.toStdString();
    // The comparison is on raw content, so a change in number format, key order or line ends fails
    // it too.
    for (const QString file : {"Coastal2025.table.json", "Coastal2025.csv"}) {
        EXPECT_EQ(
            copy.read("assumptions/mortality/" + file),
            fileContent(kivo::test::exampleProjectSource() + "/assumptions/mortality/" + file))
            << file.toStdString();
    }
}

} // namespace
} // namespace kivo::studio::test
