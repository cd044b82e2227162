/*
 * Runs a pipeline in two stages: the database work leaves its files in a staging folder, and only
 * once that has succeeded are they checked and moved into the project. The public entry points
 * differ just in the clock and in the stage function they hand to runStaged, which reads the
 * definitions, makes the staging folder, calls the stage and passes its report to publish. There
 * the report's names and paths are overwritten with those from the definitions read on this side,
 * so the stage supplies figures but not destinations. The first failure ends the run and goes up
 * as an Outcome.
 */
#include "pipelines/run_pipeline.h"

#include "core/json_file.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/run/contained_run.h"
#include "pipelines/run/runner_answer.h"
#include "pipelines/run/staged_file.h"
#include "pipelines/run/staged_run.h"
#include "pipelines/run/staging_folder.h"

#include <QDir>
#include <QFileInfo>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;
using Stage = std::function<Result(const QString& projectRoot, const QString& pipelineName,
                                   const io::DirectoryHandle& staging)>;

// The only export names looked for in staging; apart from the model point file, anything left
// under another name is not moved.
const QString kExports[] = {QStringLiteral("rejected.csv"), QStringLiteral("excluded.csv")};

// What a staged run leaves to move, each a plain file checked before anything is moved: the
// exports the run made, and the model point file when the report says it was written.
struct StagedFiles {
    QStringList exports;
    io::DirectoryHandle output; // open when the model point file was written
    QString outputName;
};

Outcome<StagedFiles> stagedFiles(const io::DirectoryHandle& staging,
                                 const RunDefinitions& definitions, bool written) {
    StagedFiles files;
    for (const QString& file : kExports) {
        // An absent export is skipped without an error. Whatever else bears the name has to pass
        // checkStagedFile, or the run ends here with nothing moved yet.
        if (staging.entry(file) == io::DirectoryHandle::Entry::Missing)
            continue;
        if (Status status = checkStagedFile(staging, file); !status)
            return fail(status);
        files.exports.append(file);
    }
    // Without a model point file, output keeps its default state, so a caller must test the
    // report's written flag before using it.
    if (!written)
        return Outcome<StagedFiles>::success(std::move(files));
    // Only the file name comes from the target path: for a target of /p/out/mp.csv the staged file
    // has to be called mp.csv.
    files.outputName = QFileInfo(definitions.targetPath).fileName();
    auto output = staging.openFolder(kStagedOutputFolder);
    // With no entry at all, the message names the file expected inside the folder; an entry that
    // is there but cannot be opened gets the message below.
    if (!output && staging.entry(kStagedOutputFolder) == io::DirectoryHandle::Entry::Missing)
        return fail(runnerFailureText(
            QStringLiteral("left no file %1")
                .arg(QDir::toNativeSeparators(
                    staging.filePath(kStagedOutputFolder + QLatin1Char('/') + files.outputName)))));
    if (!output)
        return fail(runnerFailureText(
            QStringLiteral("left %1 as a link or special file, not a folder")
                .arg(QDir::toNativeSeparators(staging.filePath(kStagedOutputFolder)))));
    if (Status status = checkStagedFile(*output, files.outputName); !status)
        return fail(status);
    // The open handle is handed on, not a path, so the later move works on the very folder that
    // was checked.
    files.output = std::move(*output);
    return Outcome<StagedFiles>::success(std::move(files));
}

// The folder the model point file goes to, reached from the project root without following
// a link, and made when missing.
Outcome<io::DirectoryHandle> openTargetFolder(const io::DirectoryHandle& root,
                                              const QString& projectRoot,
                                              const QString& targetPath) {
    // With a project root of /p and a target of /p/out/mp.csv the folder is "out". The root is
    // resolved first, because a root spelled through a link would give a path climbing with ".."
    // when the target is spelled in resolved form.
    const QString folder = QDir(QFileInfo(projectRoot).canonicalFilePath())
                               .relativeFilePath(QFileInfo(targetPath).path());
    return openProjectFolder(root, folder, true);
}

// Puts a staged run into the project: the run folder with the exports, the model point file
// when the run wrote one, then the control report and the manifest. The run's names, target
// and definition files are the ones this side read; every folder is reached from the project
// root without following a link.
Result publish(const QString& projectRoot, const QString& pipelineName,
               const RunDefinitions& definitions, const PipelineReport& staged,
               const StagingFolder& staging, const QDateTime& started, const RunClock& clock) {
    // The order matters: the staged report is bounded first, then the fields set below replace
    // whatever the stage put in them.
    PipelineReport report = boundedReport(staged);
    report.pipeline = pipelineName;
    report.sourceName = definitions.sourceName;
    report.outputPath = definitions.outputPath;
    report.started = started;
    // Checked before createRunFolder, so a stage that left something unfit leads to no new run
    // folder.
    const auto files = stagedFiles(staging.folder(), definitions, report.written);
    if (!files)
        return fail(files);
    const auto runFolder = createRunFolder(staging.projectRoot(), report);
    if (!runFolder)
        return fail(runFolder);
    for (const QString& file : files->exports) {
        if (Status status = moveStagedFile(staging.folder(), file, *runFolder, file); !status)
            return fail(status);
    }
    if (report.written) {
        const auto target =
            openTargetFolder(staging.projectRoot(), projectRoot, definitions.targetPath);
        if (!target)
            return fail(target);
        // The move is given the report's outputSha256 to fill, so it has to come before
        // control_report.json is written.
        if (Status status = moveStagedFile(files->output, files->outputName, *target,
                                           files->outputName, &report.outputSha256);
            !status)
            return fail(status);
    }

    // Read after the moves, so the finish time covers them, and before the control report and the
    // manifest, which are both made from this report.
    report.finished = clock();
    if (Status status = runFolder->writeFile(QStringLiteral("control_report.json"),
                                             io::jsonObjectBytes(report.toJson()));
        !status)
        return fail(status);
    if (Status status = writeRunManifest(*runFolder, projectRoot, definitions.pipelineFile,
                                         definitions.sourceFile, report);
        !status)
        return fail(status);
    return Result::success(report);
}

Result runStaged(const QString& projectRoot, const QString& pipelineName, const RunClock& clock,
                 const Stage& stage) {
    // Taken before the definitions are read, so the reported start covers reading them as well as
    // the staging.
    const QDateTime started = clock();
    const auto definitions = readRunDefinitions(projectRoot, pipelineName);
    if (!definitions)
        return fail(definitions);
    // Has to stay in scope until publish returns, because publish moves files out of this folder
    // and reaches the project through its projectRoot handle.
    const StagingFolder staging(projectRoot);
    if (!staging.error().isEmpty())
        return Result::failure(staging.error());
    const auto staged = stage(projectRoot, pipelineName, staging.folder());
    if (!staged)
        return Result::failure(boundedText(staged.error));
    return publish(projectRoot, pipelineName, *definitions, *staged, staging, started, clock);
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
    // The lambda may hold watch by reference because runStaged calls the stage before it returns
    // and keeps no copy of it.
    return runStaged(
        projectRoot, pipelineName, clock,
        [&watch](const QString& root, const QString& name, const io::DirectoryHandle& staging) {
            return stageInRunner(root, name, staging, watch);
        });
}

Outcome<PipelineReport> runPipelineInProcess(const QString& projectRoot,
                                             const QString& pipelineName, const RunClock& clock) {
    // stagePipelineRun fits the Stage signature and is passed as it is; the checks and moves that
    // follow are the same as with the runner.
    return runStaged(projectRoot, pipelineName, clock, stagePipelineRun);
}

} // namespace kivo::storage
