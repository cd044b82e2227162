#include "pipelines/output/run_folder.h"

#include "core/build_info.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/table_export.h"
#include "pipelines/steps/step_sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <sys/stat.h>

namespace kivo::storage {

namespace {

// Enough for any burst of runs within one second; past it something else is wrong.
constexpr int kMaxFolderSuffix = 10000;

struct SideTableExport {
    QString table;
    QString reasonColumn;
    QString header;
    QString fileName;
};

QString userName() {
    for (const char* variable : {"USER", "USERNAME"}) {
        if (qEnvironmentVariableIsSet(variable))
            return qEnvironmentVariable(variable);
    }
    return QString();
}

QJsonObject fileEntry(const QString& projectRoot, const DefinitionFile& file) {
    return {{QStringLiteral("path"), QDir(projectRoot).relativeFilePath(file.path)},
            {QStringLiteral("sha256"), file.sha256}};
}

} // namespace

QString pipelineRunsFolder(const QString& projectRoot) {
    return QDir(projectRoot).filePath(QStringLiteral("results/pipelines"));
}

Status checkNoLinkOnPath(const QString& projectRoot, const QString& folder) {
    QString path = QDir::cleanPath(projectRoot);
    for (const QString& name :
         QDir(projectRoot).relativeFilePath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + name;
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return Status::success();
        if (S_ISLNK(status.st_mode))
            return Status::failure(
                QStringLiteral("%1 is a link; pipeline runs write only into the project's own "
                               "folders.")
                    .arg(QDir::toNativeSeparators(path)));
    }
    return Status::success();
}

Status createRunFolder(const QString& projectRoot, PipelineReport& report) {
    if (Status status = checkNoLinkOnPath(projectRoot, pipelineRunsFolder(projectRoot)); !status)
        return status;
    const QString base =
        QDir(pipelineRunsFolder(projectRoot))
            .filePath(QStringLiteral("%1_%2").arg(
                report.pipeline,
                report.started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString parent = QFileInfo(base).path();
    if (!QDir().mkpath(parent))
        return Status::failure(
            QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(parent)));
    for (int suffix = 1; suffix <= kMaxFolderSuffix; ++suffix) {
        const QString folder =
            suffix == 1 ? base : base + QLatin1Char('_') + QString::number(suffix);
        // mkdir refuses a folder that exists, so a run never shares another run's folder.
        if (QDir().mkdir(folder)) {
            report.runFolder = folder;
            return Status::success();
        }
        if (!QFileInfo::exists(folder))
            return Status::failure(
                QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(folder)));
    }
    return Status::failure(QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(base)));
}

Status exportSideTables(PipelineContext& context, const QString& folder) {
    const SideTableExport exports[] = {
        {kRejectedTable, QStringLiteral("__rule"), QStringLiteral("rejected_because"),
         QStringLiteral("rejected.csv")},
        {kExcludedTable, QStringLiteral("__reason"), QStringLiteral("excluded_because"),
         QStringLiteral("excluded.csv")},
    };
    for (const SideTableExport& side : exports) {
        if (!context.sideTables.contains(side.table))
            continue;
        const QString reason = quoteIdentifier(side.reasonColumn);
        const auto rows =
            queryText(context.session,
                      QStringLiteral("SELECT %1 AS %2, * EXCLUDE (%1) FROM (SELECT %3 FROM %4)")
                          .arg(reason, quoteIdentifier(side.header),
                               exportSelectList(context, side.table), quoteIdentifier(side.table)));
        if (!rows)
            return fail(rows);
        const QString error =
            io::writeFileAtomic(QDir(folder).filePath(side.fileName), csvBytes(*rows));
        if (!error.isEmpty())
            return Status::failure(error);
    }
    return Status::success();
}

Status writeRunManifest(const QString& projectRoot, const DefinitionFile& pipeline,
                        const DefinitionFile& source, const PipelineReport& report) {
    const QJsonObject manifest{
        {QStringLiteral("kind"), QStringLiteral("pipelineRunManifest")},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("pipeline"), report.pipeline},
        {QStringLiteral("pipelineFile"), fileEntry(projectRoot, pipeline)},
        {QStringLiteral("sourceFile"), fileEntry(projectRoot, source)},
        {QStringLiteral("sourceData"),
         QJsonObject{{QStringLiteral("location"), report.sourceLocation},
                     {QStringLiteral("sha256"), report.sourceSha256}}},
        {QStringLiteral("output"), QJsonObject{{QStringLiteral("path"), report.outputPath},
                                               {QStringLiteral("sha256"), report.outputSha256},
                                               {QStringLiteral("written"), report.written}}},
        {QStringLiteral("kivoVersion"), build::version()},
        {QStringLiteral("kivoCommit"), build::gitCommit()},
        {QStringLiteral("user"), userName()},
        {QStringLiteral("startedUtc"), utcTimeText(report.started)},
        {QStringLiteral("finishedUtc"), utcTimeText(report.finished)},
    };
    const QString error = io::writeJsonObject(
        QDir(report.runFolder).filePath(QStringLiteral("manifest.json")), manifest);
    return error.isEmpty() ? Status::success() : Status::failure(error);
}

} // namespace kivo::storage
