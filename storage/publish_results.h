#pragma once

#include "core/outcome.h"
#include "core/project_index.h"

#include <QString>
#include <QStringList>

namespace kivo::storage {

// What a publication did.
struct PublishSummary {
    QString parquetFolder; // absolute path of the folder that received the Parquet tables
    QString destination;   // the resolved destination
    QStringList log;       // the publication's log lines, in order
};

// Publishes a finished run: resolves the run configuration's destination (before writing
// anything), reads the run back from its results folder, writes the six result tables as
// Parquet files into its "parquet" sub-folder and then, when asked, loads them into PostgreSQL
// or SQL Server. A database failure leaves the Parquet files in place.
Outcome<PublishSummary> publishResults(const ProjectIndex& project, const QString& resultsFolder,
                                       const QString& runConfigName);
Outcome<PublishSummary> publishResults(const QString& projectRoot, const QString& resultsFolder,
                                       const QString& runConfigName);

} // namespace kivo::storage
