/*
 * Describes each ObjectKind in one compile-time table and answers the lookups from it. Going from
 * a kind to its texts, category or JSON flag is a direct index through descriptorOf, which works
 * because row i belongs to the kind with value i. Going from an id back to a kind is a scan over
 * the rows. A new kind needs its enumerator, its row at the same position and a higher
 * kObjectKindCount together.
 */
#include "core/object_kind.h"

#include <array>
#include <string_view>

namespace kivo {

namespace {

struct KindDescriptor {
    ObjectKind kind;
    // Changing an id makes objectKindFromId miss texts that were stored with the old one.
    std::string_view id;
    std::string_view displayName;
    std::string_view pluralDisplayName;
    ObjectCategory category;
    bool isJson;
};

using enum ObjectKind;
using enum ObjectCategory;

constexpr std::array<KindDescriptor, kObjectKindCount> kKinds{{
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
}};

// Stops the build when a row is out of place. A forgotten row is caught too: the last array
// element is then zero-initialised, and its kind reads 0 instead of 19.
static_assert([] {
    for (int i = 0; i < kObjectKindCount; ++i) {
        if (static_cast<int>(kKinds[i].kind) != i)
            return false;
    }
    return true;
}());

// A value outside 1..19 reads the Unknown row, never outside the table.
const KindDescriptor& descriptorOf(ObjectKind kind) {
    const int value = static_cast<int>(kind);
    return value > 0 && value < kObjectKindCount ? kKinds[value] : kKinds[0];
}

// Passes the length along because a string_view need not end in a null character.
QString toQString(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString objectKindId(ObjectKind kind) {
    return toQString(descriptorOf(kind).id);
}

// Case matters in the comparison. "unknown" has a row and returns ObjectKind::Unknown, whereas a
// text without a row returns nullopt.
std::optional<ObjectKind> objectKindFromId(const QString& id) {
    for (const KindDescriptor& descriptor : kKinds) {
        if (id == QLatin1String(descriptor.id.data(), qsizetype(descriptor.id.size())))
            return descriptor.kind;
    }
    return std::nullopt;
}

QString displayName(ObjectKind kind) {
    return toQString(descriptorOf(kind).displayName);
}

QString pluralDisplayName(ObjectKind kind) {
    return toQString(descriptorOf(kind).pluralDisplayName);
}

ObjectCategory categoryOf(ObjectKind kind) {
    return descriptorOf(kind).category;
}

// True for Project as well, so code that renames definitions has to leave the manifest out itself,
// as pathInfo in object_operations.cpp does.
bool isJsonObjectKind(ObjectKind kind) {
    return descriptorOf(kind).isJson;
}

QString displayName(ObjectCategory category) {
    switch (category) {
    case ModelComponents:
        return QStringLiteral("Model Components");
    case DataInputs:
        return QStringLiteral("Data Inputs");
    case ProjectObjects:
        return QStringLiteral("Project Objects");
    default:
        return QStringLiteral("Other");
    }
}

} // namespace kivo
