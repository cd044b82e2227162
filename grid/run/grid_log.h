#pragma once

#include <QLoggingCategory>

namespace kivo::grid {

// The studio's grid runs: "kivo.grid".
Q_DECLARE_LOGGING_CATEGORY(logGrid)

} // namespace kivo::grid
