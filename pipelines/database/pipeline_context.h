#pragma once

#include "storage/duck_session.h"

#include <QSet>
#include <QString>

namespace kivo::storage {

// What the parts of one pipeline run share: its database and the side tables made so far.
struct PipelineContext {
    DuckSession& session; // not owned: the run opens and closes it
    QSet<QString> sideTables;
};

} // namespace kivo::storage
