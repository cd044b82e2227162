/*
 * Publishes a finished run by turning its results folder into tables, writing them as Parquet and,
 * for a database destination, loading the same tables there. Each step returns its failure at
 * once, so a later step can rely on the earlier ones. The destination is resolved first, which
 * means a faulty configuration is reported before any file is written.
 */
#include "storage/publish_results.h"

#include "analysis/adequacy_study.h"
#include "core/json_file.h"
#include "storage/parquet_writer.h"
#include "storage/postgres_publisher.h"
#include "storage/results_destination.h"
#include "storage/run_tables_builder.h"
#include "storage/sqlserver_publisher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>

namespace kivo::storage {

namespace {

// The run id comes from the study and the rest from the manifest, where a missing or non-string
// entry becomes an empty text. The values are positional and must follow the field order of
// RunMetadata.
RunMetadata metadataFor(const analysis::StudyResult& study, const QJsonObject& manifest) {
    const auto text = [&manifest](const char* key) {
        return manifest.value(QLatin1String(key)).toString();
    };
    return {study.runId,  text("runPlan"),     text("runConfig"),
            text("user"), text("kivoVersion"), text("kivoCommit")};
}

qint64 rowCount(const RunTables& tables) {
    qint64 rows = 0;
    for (const Table& table : tables.tables)
        rows += table.rows.size();
    return rows;
}

} // namespace

Outcome<PublishSummary> publishResults(const QString& projectRoot, const QString& resultsFolder,
                                       const QString& runConfigName) {
    return publishResults(ProjectIndex(projectRoot), resultsFolder, runConfigName);
}

Outcome<PublishSummary> publishResults(const ProjectIndex& project, const QString& resultsFolder,
                                       const QString& runConfigName) {
    using Result = Outcome<PublishSummary>;
    const auto destination = resolveDestination(project, runConfigName);
    if (!destination.ok())
        return fail(destination);
    const auto study = analysis::AdequacyStudy::readSummary(resultsFolder);
    if (!study.ok())
        return fail(study);
    const QDir folder(resultsFolder);
    const auto manifest = io::readJsonObject(folder.filePath(QStringLiteral("manifest.json")));
    if (!manifest.ok())
        return fail(manifest);

    // Built once in memory, so the Parquet files and the database receive the same rows.
    const RunTables tables = buildRunTables(*study, metadataFor(*study, *manifest));
    PublishSummary summary;
    summary.destination = destination->destination;

    QElapsedTimer timer;
    timer.start();
    summary.parquetFolder = folder.filePath(QStringLiteral("parquet"));
    if (const Status written = writeParquet(tables, summary.parquetFolder); !written.ok())
        return fail(written);
    summary.log.append(QStringLiteral("Wrote %1 Parquet tables (%L2 rows) in %3 ms")
                           .arg(tables.tables.size())
                           .arg(rowCount(tables))
                           .arg(timer.elapsed()));

    // Any other destination is finished once the Parquet files exist.
    const bool postgres = summary.destination == QLatin1String("postgresql");
    if (postgres || summary.destination == QLatin1String("sqlserver")) {
        timer.restart();
        const DatabaseTarget& target = destination->target;
        const Status loaded =
            postgres ? publishPostgres(tables, target) : publishSqlServer(tables, target);
        if (!loaded.ok())
            return fail(loaded);
        // Passing all texts in one arg call replaces the markers together, so a run id containing
        // "%2" is not expanded again. That form takes only strings, hence the converted number.
        summary.log.append(QStringLiteral("Loaded run %1 into %2 (%3) in %4 ms")
                               .arg(tables.runId, summary.destination, destination->source,
                                    QString::number(timer.elapsed())));
    }
    return Result::success(summary);
}

} // namespace kivo::storage
