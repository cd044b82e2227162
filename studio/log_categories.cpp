/*
 * Defines the studio's four logging categories, with messages from debug level up enabled by
 * default.
 */
#include "studio/log_categories.h"

namespace kivo::studio {

Q_LOGGING_CATEGORY(logProject, "kivo.project", QtDebugMsg)
Q_LOGGING_CATEGORY(logRun, "kivo.run", QtDebugMsg)
Q_LOGGING_CATEGORY(logStudio, "kivo.studio", QtDebugMsg)
Q_LOGGING_CATEGORY(logEditors, "kivo.editors", QtDebugMsg)

} // namespace kivo::studio
