#include "pipelines/run_pipeline.h"

#include "core/file_io.h"
#include "core/json_file.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/run/contained_run.h"
#include "pipelines/run/staged_run.h"
#include "pipelines/run/staging_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;
using Stage = std::function<Outcome<StagedRun>(const QString& projectRoot,
                                               const QString& pipelineName,
                                               const QString& stagingFolder)>;

// Moves a staged file into place: a rename within the project's file system, else the bytes
// through the atomic writer, whose text is then the failure.
Status moveStagedFile(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    std::error_code renamed;
    std::filesystem::rename(QFile::encodeName(from).toStdString(),
                            QFile::encodeName(to).toStdString(), renamed);
    if (!renamed)
        return Status::success();
    const auto bytes = io::readFile(from, std::numeric_limits<std::int64_t>::max());
    if (!bytes)
        return fail(bytes);
    const QString error = io::writeFileAtomic(to, *bytes);
    return error.isEmpty() ? Status::success() : Status::failure(error);
}

// Puts a staged run into the project: the run folder with the exports, the model point file
// when the run wrote one, then the control report and the manifest.
Result publish(const QString& projectRoot, const StagedRun& run, const QString& stagingFolder,
               const QDateTime& started, const RunClock& clock) {
    PipelineReport report = run.report;
    report.started = started;
    if (Status status = createRunFolder(projectRoot, report); !status)
        return fail(status);
    for (const QString& file : {QStringLiteral("rejected.csv"), QStringLiteral("excluded.csv")}) {
        const QString staged = QDir(stagingFolder).filePath(file);
        if (!QFileInfo::exists(staged))
            continue;
        if (Status status = moveStagedFile(staged, QDir(report.runFolder).filePath(file)); !status)
            return fail(status);
    }
    if (report.written) {
        if (Status status = moveStagedFile(stagedModelPointFile(stagingFolder, run.targetPath),
                                           run.targetPath);
            !status)
            return fail(status);
    }

    report.finished = clock();
    const QString reportFile =
        QDir(report.runFolder).filePath(QStringLiteral("control_report.json"));
    if (const QString error = io::writeJsonObject(reportFile, report.toJson()); !error.isEmpty())
        return Result::failure(error);
    if (Status status = writeRunManifest(projectRoot, run.pipelineFile, run.sourceFile, report);
        !status)
        return fail(status);
    return Result::success(report);
}

Result runStaged(const QString& projectRoot, const QString& pipelineName, const RunClock& clock,
                 const Stage& stage) {
    const QDateTime started = clock();
    const StagingFolder staging(projectRoot);
    if (!staging.error().isEmpty())
        return Result::failure(staging.error());
    const auto staged = stage(projectRoot, pipelineName, staging.path());
    if (!staged)
        return fail(staged);
    return publish(projectRoot, *staged, staging.path(), started, clock);
}

} // namespace

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName) {
    return runPipeline(projectRoot, pipelineName,
                       [] { return QDateTime::currentDateTimeUtc(); });
}

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock) {
    return runStaged(projectRoot, pipelineName, clock, stageInRunner);
}

Outcome<PipelineReport> runPipelineInProcess(const QString& projectRoot,
                                             const QString& pipelineName, const RunClock& clock) {
    return runStaged(projectRoot, pipelineName, clock, stagePipelineRun);
}

} // namespace kivo::storage
