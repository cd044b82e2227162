#pragma once

#include "core/object_kind.h"

#include <QIcon>

// The studio's icons. Every badge and action icon is painted at run time at 16, 20, 24, 32
// and 48 pixels, each at device pixel ratios 1 and 2, once per process, and handed out as
// copies that share those pixmaps. GUI thread only.
namespace kivo::studio::icons {

// A coloured rounded badge with the kind's letter or symbol; the system folder icon for
// folders; a grey "?" badge for unknown and any value outside the kinds.
QIcon forKind(ObjectKind kind);
// The system folder icon.
QIcon group();
// The application's badge.
QIcon application();
// The style's message-box icons: critical, warning, information.
QIcon error();
QIcon warning();
QIcon info();

// The painted command and tab icons.
enum class Action {
    NewProject,
    OpenProject,
    Save,
    SaveAll,
    Refresh,
    Validate,
    Find,
    Run,
    CancelRun,
    RunMonitor,
    Settings,
    EditProperties,
    Summary,
    Import,
    NewProduct,
    NewTable,
    NewMortalityTable,
    NewScenario,
    NewRunPlan,
    NewRunConfig,
    Table,
    Chart,
    EditJson,
    AddRow,
    RemoveRows,
};

inline constexpr int kActionCount = 25;

// The action's icon, painted in the palette in force at the first request. A value outside
// the enumeration gives an icon of transparent pixmaps.
QIcon action(Action which);

} // namespace kivo::studio::icons
