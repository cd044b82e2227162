#pragma once

#include "storage/duck_session.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace kivo::storage {

// What the parts of one pipeline run share: its database and the side tables made so far.
struct PipelineContext {
    explicit PipelineContext(DuckSession& session, QSet<QString> sideTables = {})
        : session(session), sideTables(std::move(sideTables)) {}

    DuckSession& session; // not owned: the run opens and closes it
    QSet<QString> sideTables;
    // What the catalogue says of the functions the steps call, looked up once per run: the
    // table functions (lower case), and per function called a refusal reason (empty: allowed).
    std::optional<QSet<QString>> tableFunctions;
    QHash<QString, QString> functionVerdicts;
};

} // namespace kivo::storage
