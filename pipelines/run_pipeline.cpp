#include "pipelines/run_pipeline.h"

#include "core/json_file.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/run/contained_run.h"
#include "pipelines/run/runner_answer.h"
#include "pipelines/run/staged_file.h"
#include "pipelines/run/staged_run.h"
#include "pipelines/run/staging_folder.h"

#include <QDir>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;
using Stage = std::function<Result(const QString& projectRoot, const QString& pipelineName,
                                   const QString& stagingFolder)>;

const QString kExports[] = {QStringLiteral("rejected.csv"), QStringLiteral("excluded.csv")};

// The staged files to move, each to its place relative to the run folder or absolute: the
// exports the run made, and the model point file when the report says it was written. Every
// one must be a plain file before anything is moved.
Outcome<QList<std::pair<QString, QString>>>
stagedMoves(const QString& stagingFolder, const RunDefinitions& definitions, bool written) {
    QList<std::pair<QString, QString>> moves;
    for (const QString& file : kExports) {
        const QString staged = QDir(stagingFolder).filePath(file);
        if (isStaged(staged))
            moves.append({staged, file});
    }
    if (written)
        moves.append(
            {stagedModelPointFile(stagingFolder, definitions.targetPath), definitions.targetPath});
    for (const auto& [staged, place] : moves) {
        if (Status status = checkStagedFile(staged); !status)
            return fail(status);
    }
    return Outcome<QList<std::pair<QString, QString>>>::success(moves);
}

// Puts a staged run into the project: the run folder with the exports, the model point file
// when the run wrote one, then the control report and the manifest. The run's names, target
// and definition files are the ones this side read.
Result publish(const QString& projectRoot, const QString& pipelineName,
               const RunDefinitions& definitions, const PipelineReport& staged,
               const QString& stagingFolder, const QDateTime& started, const RunClock& clock) {
    PipelineReport report = boundedReport(staged);
    report.pipeline = pipelineName;
    report.sourceName = definitions.sourceName;
    report.outputPath = definitions.outputPath;
    report.started = started;
    const auto moves = stagedMoves(stagingFolder, definitions, report.written);
    if (!moves)
        return fail(moves);
    if (Status status = createRunFolder(projectRoot, report); !status)
        return fail(status);
    for (const auto& [from, to] : *moves) {
        if (Status status = moveStagedFile(from, QDir(report.runFolder).filePath(to)); !status)
            return fail(status);
    }

    report.finished = clock();
    const QString reportFile =
        QDir(report.runFolder).filePath(QStringLiteral("control_report.json"));
    if (const QString error = io::writeJsonObject(reportFile, report.toJson()); !error.isEmpty())
        return Result::failure(error);
    if (Status status =
            writeRunManifest(projectRoot, definitions.pipelineFile, definitions.sourceFile, report);
        !status)
        return fail(status);
    return Result::success(report);
}

Result runStaged(const QString& projectRoot, const QString& pipelineName, const RunClock& clock,
                 const Stage& stage) {
    const QDateTime started = clock();
    const auto definitions = readRunDefinitions(projectRoot, pipelineName);
    if (!definitions)
        return fail(definitions);
    const StagingFolder staging(projectRoot);
    if (!staging.error().isEmpty())
        return Result::failure(staging.error());
    const auto staged = stage(projectRoot, pipelineName, staging.path());
    if (!staged)
        return Result::failure(boundedText(staged.error));
    return publish(projectRoot, pipelineName, *definitions, *staged, staging.path(), started,
                   clock);
}

QDateTime utcNow() {
    return QDateTime::currentDateTimeUtc();
}

} // namespace

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunnerWatch& watch) {
    return runPipeline(projectRoot, pipelineName, utcNow, watch);
}

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock, const RunnerWatch& watch) {
    return runStaged(projectRoot, pipelineName, clock,
                     [&watch](const QString& root, const QString& name, const QString& staging) {
                         return stageInRunner(root, name, staging, watch);
                     });
}

Outcome<PipelineReport> runPipelineInProcess(const QString& projectRoot,
                                             const QString& pipelineName, const RunClock& clock) {
    return runStaged(projectRoot, pipelineName, clock, stagePipelineRun);
}

} // namespace kivo::storage
