/*
 * Defines the log category once, with messages enabled from debug level up.
 */
#include "grid/run/grid_log.h"

namespace kivo::grid {

Q_LOGGING_CATEGORY(logGrid, "kivo.grid", QtDebugMsg)

} // namespace kivo::grid
