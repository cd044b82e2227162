#pragma once

#include <QString>

#include <optional>

namespace kivo {

// The kind of a project item; the values are stable and the ids are the JSON "kind" texts.
enum class ObjectKind {
    Unknown,
    Folder,
    Project,
    Source,
    Pipeline,
    ModelPoints,
    Table,
    MortalityTable,
    Library,
    Variable,
    Product,
    Rollup,
    OutputSet,
    Scenario,
    RunPlan,
    RunConfig,
    RunResults,
    Document,
    Spreadsheet,
    DataFile,
};

enum class ObjectCategory {
    ModelComponents,
    DataInputs,
    ProjectObjects,
    Other,
};

inline constexpr int kObjectKindCount = 20;

// Every lookup treats a value outside the enumeration as ObjectKind::Unknown.
QString objectKindId(ObjectKind kind);
std::optional<ObjectKind> objectKindFromId(const QString& id);
QString displayName(ObjectKind kind);
QString pluralDisplayName(ObjectKind kind);
ObjectCategory categoryOf(ObjectKind kind);
bool isJsonObjectKind(ObjectKind kind);
QString displayName(ObjectCategory category);

} // namespace kivo
