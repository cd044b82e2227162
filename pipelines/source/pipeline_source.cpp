/*
 * Fills the DuckDB table s0 from a project's data source and notes in the report where the rows
 * came from and what their digest is. loadPipelineSource picks the path by connector: DuckDB
 * itself reads csv, parquet and json through the expression that fileReaderExpression builds,
 * while PostgreSQL rows are fetched by a query and appended value by value. Both paths return a
 * failure text, and an empty one means s0 is ready. The digest of a file covers its bytes, that of
 * a query its rows as text.
 */
#include "pipelines/source/pipeline_source.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/source/file_digest.h"
#include "storage/database_target.h"
#include "storage/duck_appender.h"
#include "storage/postgres_publisher.h"
#include "storage/sql_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace kivo::storage {

namespace {

const QString kCsv = QStringLiteral("csv");
const QString kParquet = QStringLiteral("parquet");
const QString kJson = QStringLiteral("json");
const QString kPostgres = QStringLiteral("postgresql");

QString loadFileSource(PipelineContext& context, const QString& projectRoot,
                       const QJsonObject& source, const QString& sourceName,
                       const QString& connector, PipelineReport& report) {
    const QString location = source.value(QLatin1String("location")).toString();
    if (location.isEmpty())
        return QStringLiteral("Data source \"%1\" has no location.").arg(sourceName);
    // A relative location is taken from the project root: data/a.csv under /p becomes
    // /p/data/a.csv. An absolute one is used as it stands.
    const QString resolved = QFileInfo(location).isAbsolute()
                                 ? location
                                 : QDir(projectRoot).filePath(location);
    if (!QFileInfo::exists(resolved))
        return QStringLiteral("Data source \"%1\": %2 does not exist.")
            .arg(sourceName, QDir::toNativeSeparators(resolved));
    // DuckDB would wait on a FIFO for ever and read a device without end.
    if (const QFileInfo file(resolved); !file.isFile() && !file.isDir())
        return QStringLiteral("Data source \"%1\": %2 is not a plain file.")
            .arg(sourceName, QDir::toNativeSeparators(resolved));
    // The report keeps the location as the definition spells it, not the resolved path. For a
    // folder, which the check above lets through, the digest is empty.
    report.sourceLocation = location;
    report.sourceSha256 = fileSha256(resolved);

    const auto reader = fileReaderExpression(
        connector, resolved, source.value(QLatin1String("options")).toObject(), sourceName);
    if (!reader)
        return reader.error;
    // The column types come from the reader here, unlike the PostgreSQL path, where each column is
    // text.
    const Status created = context.session.exec(
        QStringLiteral("CREATE TABLE s0 AS SELECT * FROM %1").arg(*reader));
    if (!created)
        return QStringLiteral("Reading data source \"%1\": %2").arg(sourceName, created.error);
    return QString();
}

// Appends the rows as text and hashes them in the same pass: each value's UTF-8 bytes and a
// 0x00, 0x01 for NULL, 0x0A after each row.
QString appendRows(DuckSession& session, const QList<QList<QVariant>>& rows, QString& digest) {
    // s0 must already exist with one column per value, since the appender fills the columns in
    // order.
    DuckAppender appender(session, QStringLiteral("s0"));
    if (!appender.isValid())
        return QStringLiteral("DuckDB: cannot load the PostgreSQL rows.");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QList<QVariant>& row : rows) {
        for (const QVariant& value : row) {
            // NULL is a lone 0x01 with no 0x00 after it, and an empty text is a lone 0x00, so the
            // two hash differently. The row (ab, NULL) feeds the bytes 61 62 00 01 0A to the hash.
            if (value.isNull()) {
                duckdb_append_null(appender.handle());
                hash.addData(QByteArrayView("\x01", 1));
                continue;
            }
            const QByteArray utf8 = value.toString().toUtf8();
            duckdb_append_varchar_length(appender.handle(), utf8.constData(), idx_t(utf8.size()));
            hash.addData(utf8);
            hash.addData(QByteArrayView("\0", 1));
        }
        duckdb_appender_end_row(appender.handle());
        hash.addData(QByteArrayView("\n", 1));
    }
    // Rows may still sit in the appender's buffer, so an error can first show up at this point.
    // The digest is set only after the flush has succeeded and is left untouched on failure.
    if (duckdb_appender_flush(appender.handle()) != DuckDBSuccess)
        return QStringLiteral("DuckDB: %1").arg(appender.errorText());
    digest = QString::fromLatin1(hash.result().toHex());
    return QString();
}

QString loadPostgresSource(PipelineContext& context, const QJsonObject& source,
                           const QString& sourceName, PipelineReport& report) {
    const QString query = source.value(QLatin1String("options"))
                              .toObject()
                              .value(QLatin1String("query"))
                              .toString();
    if (query.isEmpty())
        return QStringLiteral("Data source \"%1\": a PostgreSQL source needs options.query.")
            .arg(sourceName);
    const auto target = databaseTargetFromSource(source, sourceName);
    if (!target)
        return target.error;
    // The column names come back separately from the rows, as s0 has to be created with them
    // before the first row is appended.
    QStringList columns;
    const auto rows = queryPostgresReadOnly(*target, query, &columns);
    if (!rows)
        return QStringLiteral("Data source \"%1\": %2").arg(sourceName, rows.error);
    // For a query source the query text itself stands as the location.
    report.sourceLocation = query;

    // VARCHAR throughout, because appendRows hands each value over as text; a step that needs
    // numbers has to cast, as the group step does.
    QStringList definitions;
    for (const QString& column : columns)
        definitions.append(quoteIdentifier(column) + QStringLiteral(" VARCHAR"));
    const Status created = context.session.exec(
        QStringLiteral("CREATE TABLE s0 (%1)").arg(definitions.join(QStringLiteral(", "))));
    if (!created)
        return created.error;
    return appendRows(context.session, *rows, report.sourceSha256);
}

} // namespace

Outcome<QString> fileReaderExpression(const QString& connector, const QString& resolvedPath,
                                      const QJsonObject& options, const QString& sourceName) {
    // Parquet and json take the path alone. The options matter for csv, which is also what any
    // other connector name falls through to, so callers must check the name first, as
    // loadPipelineSource does.
    const QString path = sqlString(resolvedPath);
    if (connector == kParquet)
        return Outcome<QString>::success(QStringLiteral("read_parquet(%1)").arg(path));
    if (connector == kJson)
        return Outcome<QString>::success(QStringLiteral("read_json_auto(%1)").arg(path));

    QStringList arguments{path};
    // A missing or non-boolean header option counts as true. The argument is written out in both
    // cases, so DuckDB does not have to guess whether the first line is a header.
    arguments.append(options.value(QLatin1String("header")).toBool(true)
                         ? QStringLiteral("header = true")
                         : QStringLiteral("header = false"));
    const QString delimiter = options.value(QLatin1String("delimiter")).toString();
    // The size counts UTF-16 units, so a character that needs two of them is refused as well. An
    // empty or absent delimiter passes and leaves the choice to DuckDB's detection.
    if (delimiter.size() > 1)
        return Outcome<QString>::failure(
            QStringLiteral("Data source \"%1\": delimiter must be one character.").arg(sourceName));
    if (delimiter.size() == 1)
        arguments.append(QStringLiteral("delim = ") + sqlString(delimiter));
    if (options.value(QLatin1String("allVarchar")).toBool(false))
        arguments.append(QStringLiteral("all_varchar = true"));
    // With the delimiter ; and allVarchar set, the arguments after the path are header = true,
    // delim = ';', all_varchar = true.
    return Outcome<QString>::success(
        QStringLiteral("read_csv(%1)").arg(arguments.join(QStringLiteral(", "))));
}

QString loadPipelineSource(PipelineContext& context, const QString& projectRoot,
                           const QJsonObject& source, const QString& sourceName,
                           PipelineReport& report) {
    const QString connector = source.value(QLatin1String("connector")).toString();
    report.sourceConnector = connector;
    // The comparison is case-sensitive: "csv" is accepted, "CSV" ends in the failure below.
    if (connector == kCsv || connector == kParquet || connector == kJson)
        return loadFileSource(context, projectRoot, source, sourceName, connector, report);
    if (connector == kPostgres)
        return loadPostgresSource(context, source, sourceName, report);
    return QStringLiteral("Data source \"%1\": connector \"%2\" is not supported by pipelines "
                          "(csv, parquet, json, postgresql).")
        .arg(sourceName, connector);
}

} // namespace kivo::storage
