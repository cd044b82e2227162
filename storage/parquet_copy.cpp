#include "storage/parquet_copy.h"

#include "storage/duck_session.h"
#include "storage/sql_text.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace kivo::storage {

namespace {

// rename(2) replaces an existing target atomically; removing the target first would open a
// window in which neither the old nor the new file exists.
bool renameOver(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return !error;
}

// Copies `source`, a table name or a query in parentheses, as copyToParquet describes, with
// `options` added to the COPY's own.
Status copyFrom(DuckSession& session, const QString& source, const QString& path,
                const QString& options = {}) {
    const QString temporaryPath = path + QStringLiteral(".tmp");
    if (QFile::exists(temporaryPath))
        QFile::remove(temporaryPath);

    const Status copied = session.exec(
        QStringLiteral("COPY %1 TO %2 (FORMAT parquet, COMPRESSION zstd%3)")
            .arg(source, sqlString(temporaryPath), options));
    if (!copied.ok())
        return copied;

    if (!renameOver(temporaryPath, path))
        return Status::failure(
            QStringLiteral("Could not finalise %1.").arg(QDir::toNativeSeparators(path)));
    return Status::success();
}

} // namespace

Status copyToParquet(DuckSession& session, const QString& table, const QString& path) {
    return copyFrom(session, qualifiedName(table, Dialect::DuckDb, QString()), path);
}

Status copyQueryToParquet(DuckSession& session, const QString& select, const QString& path,
                          int rowGroupRows) {
    return copyFrom(session, QLatin1Char('(') + select + QLatin1Char(')'), path,
                    QStringLiteral(", ROW_GROUP_SIZE %1, COMPRESSION_LEVEL 1").arg(rowGroupRows));
}

} // namespace kivo::storage
