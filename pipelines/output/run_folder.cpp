/*
 * Gives a pipeline run its place on disk and writes the files that describe it there.
 * createRunFolder walks to the parent folder through openProjectFolder, makes a fresh folder and
 * returns its handle, the kind of handle exportSideTables and writeRunManifest take as their
 * target. Folders are reached through handles from the project root down, one name at a time, not
 * by a full path. The manifest copies its values out of the report, so hashes, paths and times
 * must be filled in before writeRunManifest is called.
 */
#include "pipelines/output/run_folder.h"

#include "core/build_info.h"
#include "core/json_file.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/table_export.h"
#include "pipelines/steps/step_sql.h"

#include <QDir>
#include <QJsonObject>

namespace kivo::storage {

namespace {

// Enough for any burst of runs within one second; past it something else is wrong.
constexpr int kMaxFolderSuffix = 10000;

// Pairs the reason column's name inside the table with the header it gets in the CSV file.
struct SideTableExport {
    QString table;
    QString reasonColumn;
    QString header;
    QString fileName;
};

// Takes the first variable that is set, USER before USERNAME, and gives an empty name when neither
// is.
QString userName() {
    for (const char* variable : {"USER", "USERNAME"}) {
        if (qEnvironmentVariableIsSet(variable))
            return qEnvironmentVariable(variable);
    }
    return QString();
}

// The path is relative to the project root, so the entry stays valid when the project is moved; a
// file outside the root gets a path that climbs with "..".
QJsonObject fileEntry(const QString& projectRoot, const DefinitionFile& file) {
    return {{QStringLiteral("path"), QDir(projectRoot).relativeFilePath(file.path)},
            {QStringLiteral("sha256"), file.sha256}};
}

} // namespace

Outcome<io::DirectoryHandle> openProjectFolder(const io::DirectoryHandle& root,
                                               const QString& relative, bool create,
                                               QStringList* created) {
    // Names the whole requested path, not the part at which the walk stopped.
    const auto cannotCreate = [&] {
        return fail(QStringLiteral("Cannot create %1.")
                        .arg(QDir::toNativeSeparators(root.filePath(relative))));
    };
    if (relative.isEmpty() || relative == QLatin1String("."))
        return root.duplicate();
    // Empty parts are dropped, so "a//b" walks the same two names as "a/b".
    const QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Checked before the walk begins, so a refused path leaves no folders behind.
    if (names.contains(QStringLiteral("..")) || names.contains(QStringLiteral(".")))
        return cannotCreate();
    io::DirectoryHandle folder;
    QString walked;
    for (const QString& name : names) {
        // The first name is looked up in the root, each later one in the folder opened just
        // before: for "results/pipelines", "pipelines" is looked up in the handle of "results".
        const io::DirectoryHandle& parent = folder.isOpen() ? folder : root;
        walked = walked.isEmpty() ? name : walked + QLatin1Char('/') + name;
        Outcome<io::DirectoryHandle> next;
        // Anything already there, a link included, is left to openFolder below.
        if (create && parent.entry(name) == io::DirectoryHandle::Entry::Missing) {
            next = parent.makeFolder(name);
            if (next && created)
                created->append(walked);
        }
        // Also reached when makeFolder failed, for instance because another run made the folder
        // just after the check; opening it then lets the walk go on, and it is not listed in
        // `created`.
        if (!next)
            next = parent.openFolder(name);
        // The link check comes after the failed open and only chooses the message.
        if (!next) {
            if (parent.entry(name) == io::DirectoryHandle::Entry::Link)
                return fail(QStringLiteral("%1 is a link; pipeline runs write only into the "
                                           "project's own folders.")
                                .arg(QDir::toNativeSeparators(root.filePath(walked))));
            return create ? cannotCreate() : fail(next);
        }
        folder = std::move(*next);
    }
    return Outcome<io::DirectoryHandle>::success(std::move(folder));
}

Outcome<io::DirectoryHandle> createRunFolder(const io::DirectoryHandle& root,
                                             PipelineReport& report) {
    const auto runs = openProjectFolder(root, kPipelineRunsFolder, true);
    if (!runs)
        return fail(runs);
    // The time is taken in UTC, so a run started at 14:05:09 two hours ahead of UTC gets a name
    // ending in "-120509".
    const QString base = QStringLiteral("%1_%2").arg(
        report.pipeline, report.started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    for (int suffix = 1; suffix <= kMaxFolderSuffix; ++suffix) {
        const QString name = suffix == 1 ? base : base + QLatin1Char('_') + QString::number(suffix);
        // Made here or not at all, so a run never shares another run's folder.
        auto folder = runs->makeFolder(name);
        if (folder) {
            report.runFolder = runs->filePath(name);
            return folder;
        }
        // If the name is still free, the failure was not a collision, and trying further suffixes
        // would not help.
        if (runs->entry(name) == io::DirectoryHandle::Entry::Missing)
            break;
    }
    return fail(
        QStringLiteral("Cannot create %1.").arg(QDir::toNativeSeparators(runs->filePath(base))));
}

Status exportSideTables(PipelineContext& context, const io::DirectoryHandle& folder) {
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
        // The inner select formats the values; the outer one puts the reason first under its new
        // header and excludes the original, so it does not appear twice. Columns A, __rule come
        // out as rejected_because, A.
        const auto rows =
            queryText(context.session,
                      QStringLiteral("SELECT %1 AS %2, * EXCLUDE (%1) FROM (SELECT %3 FROM %4)")
                          .arg(reason, quoteIdentifier(side.header),
                               exportSelectList(context, side.table), quoteIdentifier(side.table)));
        if (!rows)
            return fail(rows);
        // The first failure ends the export; a file written before it stays in the folder.
        if (Status written = folder.writeFile(side.fileName, csvBytes(*rows)); !written)
            return written;
    }
    return Status::success();
}

Status writeRunManifest(const io::DirectoryHandle& runFolder, const QString& projectRoot,
                        const DefinitionFile& pipeline, const DefinitionFile& source,
                        const PipelineReport& report) {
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
    return runFolder.writeFile(QStringLiteral("manifest.json"), io::jsonObjectBytes(manifest));
}

} // namespace kivo::storage
