/*
 * Checks the fixed facts about object kinds and categories: number, id, display texts, category
 * and the JSON flag. A table of expected rows drives the first test, which sends each row's kind
 * through the lookup functions and its id back through the parser. The other tests cover what the
 * table cannot hold: integers with no enumerator, near misses of an id, and category names. A
 * row's position is its expected enumerator value, so the order of the table matters as much as
 * its content.
 */
#include "core/object_kind.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// The expected number of a kind is not a field, because the test derives it from the row's
// position. A new kind therefore needs its row at the place its enumerator has.
struct KindRow {
    ObjectKind kind;
    const char* id;
    const char* displayName;
    const char* pluralDisplayName;
    ObjectCategory category;
    bool isJson;
};

using enum ObjectKind;
using enum ObjectCategory;

// The whole published table, in enumerator order.
const KindRow kRows[] = {
    {Unknown, "unknown", "Unknown", "Unknown", Other, false},
    {Folder, "folder", "Folder", "Folders", Other, false},
    {Project, "project", "Project", "Projects", ProjectObjects, true},
    {Source, "source", "Data Source", "Data Sources", DataInputs, true},
    {Pipeline, "pipeline", "Pipeline", "Pipelines", DataInputs, true},
    {ModelPoints, "modelPoints", "Model Point File", "Model Point Files", DataInputs, false},
    {Table, "table", "Assumption Table", "Assumption Tables", DataInputs, true},
    {MortalityTable, "mortalityTable", "Mortality Table", "Mortality Tables", DataInputs, true},
    {Library, "library", "Library", "Libraries", ModelComponents, false},
    {Variable, "variable", "Variable", "Variables", ModelComponents, true},
    {Product, "product", "Product", "Products", ModelComponents, true},
    {Rollup, "rollup", "Roll-up", "Roll-ups", ModelComponents, true},
    {OutputSet, "outputSet", "Output Set", "Output Sets", ModelComponents, true},
    {Scenario, "scenario", "Scenario", "Scenarios", ProjectObjects, true},
    {RunPlan, "runPlan", "Run Plan", "Run Plans", ProjectObjects, true},
    {RunConfig, "runConfig", "Run Configuration", "Run Configurations", ProjectObjects, true},
    {RunResults, "runResults", "Run Results", "Run Results", ProjectObjects, false},
    {Document, "document", "Document", "Documentation", ProjectObjects, false},
    {Spreadsheet, "spreadsheet", "Spreadsheet", "Spreadsheets", DataInputs, false},
    {DataFile, "dataFile", "Data File", "Data Files", DataInputs, false},
};

} // namespace

TEST(ObjectKind, EveryKindHasItsPublishedTextsAndRoundTrips) {
    // Counts rows and doubles as the expected enumerator value: Unknown must be 0, Folder 1 and
    // DataFile 19.
    int value = 0;
    int jsonKinds = 0;
    for (const KindRow& row : kRows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(static_cast<int>(row.kind), value++);
        EXPECT_EQ(objectKindId(row.kind), row.id);
        EXPECT_EQ(displayName(row.kind), row.displayName);
        EXPECT_EQ(pluralDisplayName(row.kind), row.pluralDisplayName);
        EXPECT_EQ(categoryOf(row.kind), row.category);
        EXPECT_EQ(isJsonObjectKind(row.kind), row.isJson);
        EXPECT_EQ(objectKindFromId(objectKindId(row.kind)), row.kind);
        jsonKinds += row.isJson ? 1 : 0;
    }
    // The 20 rows leave value at 20, so raising the kind count without adding a row fails here.
    EXPECT_EQ(value, kObjectKindCount);
    // Summed from the rows' own flags, so a new JSON kind needs this total raised as well.
    EXPECT_EQ(jsonKinds, 12);
}

TEST(ObjectKind, ValuesOutsideTheEnumerationBehaveAsUnknown) {
    // 20 is the first value past DataFile and -1 lies just below Unknown, so both ends of the
    // range are tried.
    for (int value : {20, -1, 1000}) {
        const auto kind = static_cast<ObjectKind>(value);
        EXPECT_EQ(objectKindId(kind), "unknown");
        EXPECT_EQ(displayName(kind), "Unknown");
        EXPECT_EQ(pluralDisplayName(kind), "Unknown");
        EXPECT_EQ(categoryOf(kind), Other);
        EXPECT_FALSE(isJsonObjectKind(kind));
    }
}

TEST(ObjectKind, IdsMatchExactly) {
    // Ids are compared without trimming or case folding. The text "unknown" is a real id and gives
    // Unknown, while unrecognised text gives nullopt, so callers can tell the two apart.
    const struct {
        const char* text;
        std::optional<ObjectKind> expected;
    } cases[] = {
        {"Table", std::nullopt},     {" table", std::nullopt}, {"table ", std::nullopt},
        {"", std::nullopt},          {"unknown", Unknown},     {"runConfig", RunConfig},
        {"RUNCONFIG", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(objectKindFromId(testCase.text), testCase.expected) << testCase.text;
}

TEST(ObjectCategory, DisplayNamesAndOutOfRangeValues) {
    EXPECT_EQ(displayName(ModelComponents), "Model Components");
    EXPECT_EQ(displayName(DataInputs), "Data Inputs");
    EXPECT_EQ(displayName(ProjectObjects), "Project Objects");
    EXPECT_EQ(displayName(Other), "Other");
    // Values without an enumerator fall back to the text of Other instead of an empty one.
    EXPECT_EQ(displayName(static_cast<ObjectCategory>(7)), "Other");
    EXPECT_EQ(displayName(static_cast<ObjectCategory>(-1)), "Other");
}
