#pragma once

#include <QLoggingCategory>

// The studio's logging categories, all levels enabled:
// "kivo.project" project open, close, scan and validation; "kivo.run" study runs;
// "kivo.studio" window actions and the errors shown to the user; "kivo.editors" editor load
// failures.
namespace kivo::studio {

Q_DECLARE_LOGGING_CATEGORY(logProject)
Q_DECLARE_LOGGING_CATEGORY(logRun)
Q_DECLARE_LOGGING_CATEGORY(logStudio)
Q_DECLARE_LOGGING_CATEGORY(logEditors)

} // namespace kivo::studio
