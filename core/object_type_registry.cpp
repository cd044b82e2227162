/*
 * Tells what a project item is from the text of its path, and maps kinds back to file suffixes and
 * default folders through one table. A path is split at '/'; folders are matched by depth and
 * leading pieces, while files pass the manifest test, then the definition suffixes, then the
 * looser extension tests, and the first match decides. Suffixes and extensions are compared in
 * lower case, folder names and the manifest name as written. The functions share only constant
 * data.
 */
#include "core/object_type_registry.h"

#include "core/project_layout.h"

#include <QStringList>

#include <array>
#include <initializer_list>
#include <optional>

namespace kivo {

namespace {

// A row is read in both directions: classification goes from suffix to kind, fileSuffix and
// defaultFolder go from kind to row.
struct DefinitionSuffix {
    const char* suffix;
    ObjectKind kind;
    const char* defaultFolder;
};

// In the order classification tests them.
constexpr std::array<DefinitionSuffix, 10> kDefinitionSuffixes{{
    {".source.json", ObjectKind::Source, "data/sources"},
    {".pipeline.json", ObjectKind::Pipeline, "data/pipelines"},
    {".table.json", ObjectKind::Table, "assumptions/global"},
    {".var.json", ObjectKind::Variable, "model/libraries/core"},
    {".product.json", ObjectKind::Product, "model/products"},
    {".rollup.json", ObjectKind::Rollup, "model/rollups"},
    {".outputset.json", ObjectKind::OutputSet, "model/outputsets"},
    {".scenario.json", ObjectKind::Scenario, "scenarios"},
    {".runplan.json", ObjectKind::RunPlan, "runs"},
    {".runconfig.json", ObjectKind::RunConfig, "runs"},
}};

// The pointer leads into the constant table and stays valid for the whole run. It is null for a
// kind without a row, such as Document, so callers must test it.
const DefinitionSuffix* definitionSuffixOf(ObjectKind kind) {
    for (const DefinitionSuffix& row : kDefinitionSuffixes) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

bool endsWithAny(const QString& text, std::initializer_list<const char*> extensions) {
    for (const char* extension : extensions) {
        if (text.endsWith(QLatin1String(extension)))
            return true;
    }
    return false;
}

// The piece up to its last '.', or the whole piece when that '.' is missing or comes first.
QString baseName(const QString& piece) {
    const qsizetype dot = piece.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? piece : piece.left(dot);
}

// Whether `pieces` has at least `count` pieces and starts with `first` (and `second`).
bool startsWith(const QStringList& pieces, qsizetype count, const char* first,
                const char* second = nullptr) {
    // The size test runs first and guards the indexing, so `count` must be at least 1, and at
    // least 2 when `second` is given.
    return pieces.size() >= count && pieces[0] == QLatin1String(first) &&
           (second == nullptr || pieces[1] == QLatin1String(second));
}

ObjectTypeInfo classifyFolder(const QStringList& pieces) {
    ObjectKind kind = ObjectKind::Folder;
    // Only a direct child counts: results/r1 is RunResults, while results/pipelines and
    // results/r1/x stay plain folders.
    if (pieces.size() == 2 && pieces[0] == QLatin1String("results") &&
        pieces[1] != QLatin1String("pipelines"))
        kind = ObjectKind::RunResults;
    else if (pieces.size() == 3 && startsWith(pieces, 3, "model", "libraries"))
        kind = ObjectKind::Library;
    return {kind, pieces.last(), {}};
}

std::optional<ObjectTypeInfo> classifyDefinition(const QStringList& pieces, const QString& lower) {
    const QString& last = pieces.last();
    for (const DefinitionSuffix& row : kDefinitionSuffixes) {
        const QLatin1String suffix(row.suffix);
        // The length test refuses a name that is nothing but the suffix: ".table.json" would leave
        // an empty object name, so it falls through and ends as a DataFile.
        if (!lower.endsWith(suffix) || lower.size() <= suffix.size())
            continue;
        // The match is made in lower case but the cut is made in the original text, so
        // Rates.TABLE.json keeps the name Rates.
        ObjectTypeInfo info{row.kind, last.chopped(suffix.size()), {}};
        // Four pieces make sure that pieces[2] is a folder and not the file itself:
        // model/libraries/core/x.var.json gets the group core.
        if (row.kind == ObjectKind::Variable && startsWith(pieces, 4, "model", "libraries")) {
            info.group = pieces[2];
        } else if (row.kind == ObjectKind::Table && startsWith(pieces, 3, "assumptions")) {
            info.group = pieces[1];
            if (info.group == QLatin1String("mortality"))
                info.kind = ObjectKind::MortalityTable;
        }
        return info;
    }
    return std::nullopt;
}

ObjectTypeInfo classifyOtherFile(const QStringList& pieces, const QString& lower) {
    const QString& last = pieces.last();
    const bool isTabular = endsWithAny(lower, {".csv", ".parquet", ".tsv", ".rpt"});
    // This has to come before the DataFile test, which accepts the same extensions. Model points
    // lose their extension in the name, data files keep it.
    if (isTabular && startsWith(pieces, 3, "data", "modelpoints"))
        return {ObjectKind::ModelPoints, baseName(last), {}};
    if (endsWithAny(lower, {".md", ".markdown"}))
        return {ObjectKind::Document, baseName(last), {}};
    if (endsWithAny(lower, {".xlsx", ".xlsm", ".xls", ".xlsb"}))
        return {ObjectKind::Spreadsheet, last, {}};
    if (isTabular || lower.endsWith(QLatin1String(".json"))) {
        const QString group = startsWith(pieces, 2, "assumptions") ? pieces[1] : QString();
        return {ObjectKind::DataFile, last, group};
    }
    return {ObjectKind::Unknown, last, {}};
}

} // namespace

ObjectTypeInfo ObjectTypeRegistry::classify(const QString& relativePath, bool isFolder) {
    const QStringList pieces = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The project root, given as "" or "/", is a folder without a name. Returning here also keeps
    // last() from being called on an empty list.
    if (pieces.isEmpty())
        return {ObjectKind::Folder, {}, {}};
    if (isFolder)
        return classifyFolder(pieces);
    if (pieces.size() == 1 && pieces[0] == ProjectLayout::manifestFileName())
        return {ObjectKind::Project, QStringLiteral("Project Settings"), {}};
    const QString lower = pieces.last().toLower();
    if (auto definition = classifyDefinition(pieces, lower))
        return *definition;
    return classifyOtherFile(pieces, lower);
}

QString ObjectTypeRegistry::fileSuffix(ObjectKind kind) {
    // Mortality tables are table definitions kept under assumptions/mortality.
    if (kind == ObjectKind::MortalityTable)
        kind = ObjectKind::Table;
    const DefinitionSuffix* row = definitionSuffixOf(kind);
    return row ? QString::fromLatin1(row->suffix) : QString();
}

QString ObjectTypeRegistry::defaultFolder(ObjectKind kind) {
    // None of these three kinds has a row of its own, so the table lookup below would give them an
    // empty folder.
    switch (kind) {
    case ObjectKind::ModelPoints:
        return QStringLiteral("data/modelpoints");
    case ObjectKind::MortalityTable:
        return QStringLiteral("assumptions/mortality");
    case ObjectKind::Document:
        return QStringLiteral("docs");
    default:
        break;
    }
    const DefinitionSuffix* row = definitionSuffixOf(kind);
    return row ? QString::fromLatin1(row->defaultFolder) : QString();
}

// Variable has a suffix and a default folder but is not offered here.
QList<ObjectKind> ObjectTypeRegistry::creatableKinds() {
    using enum ObjectKind;
    return {Source,    Pipeline, Table,   MortalityTable, Product, Rollup,
            OutputSet, Scenario, RunPlan, RunConfig,      Document};
}

} // namespace kivo
