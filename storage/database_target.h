#pragma once

#include "core/outcome.h"

#include <QJsonObject>
#include <QString>

namespace kivo::storage {

// A database endpoint described by a data source object.
struct DatabaseTarget {
    QString location;    // the connection string; never empty in a target that was made
    QString schema;      // schema of the result tables; empty: the server's default
    QString passwordEnv; // environment variable holding the password; empty: no password

    friend bool operator==(const DatabaseTarget&, const DatabaseTarget&) = default;
};

// Builds the target of a data source; `sourceName` is used in messages only. A location that
// carries a password is refused, so a password never sits in a project file.
Outcome<DatabaseTarget> databaseTargetFromSource(const QJsonObject& sourceObject,
                                                 const QString& sourceName);

} // namespace kivo::storage
