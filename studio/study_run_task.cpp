#include "studio/study_run_task.h"

#include "analysis/adequacy_study.h"
#include "analysis/study_inputs.h"
#include "core/outcome.h"
#include "core/project_index.h"
#include "grid/run/grid_run_options.h"
#include "grid/run/run_on_grid.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"
#include "storage/publish_results.h"
#include "studio/staging_folder.h"

#include <QDateTime>
#include <QStringList>

#include <exception>

namespace kivo::studio {

namespace {

using analysis::AdequacyStudy;
using analysis::StudyInputs;
using analysis::StudyPartial;
using analysis::StudyProgress;
using analysis::StudyResult;

// All pairs on this machine's threads, kept as one chunk when the run stages chunk files.
kivo::Outcome<StudyResult> computeLocally(const StudyInputs& inputs, const StagingFolder& staging,
                                          const StudyProgress& progress) {
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc();
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    StudyPartial partial = AdequacyStudy::executeRange(inputs, 0, pairs, progress);
    if (!partial.cancelled && staging.isSet()) {
        const Status written =
            storage::writeChunk(partial, storage::chunkFilesFor(staging.path(), 0, pairs));
        if (!written)
            return fail(written);
    }
    QList<StudyPartial> partials; // a braced list would copy the partial's sums
    partials.append(std::move(partial));
    return AdequacyStudy::assemble(inputs, std::move(partials), startedUtc);
}

// The study on the grid's machines, their status posted to the controller and their results kept
// in the staging folder when the run keeps chunk files.
kivo::Outcome<StudyResult> computeOnGrid(const StudyInputs& inputs, grid::GridRunOptions options,
                                         const StagingFolder& staging, const RunPosts& posts,
                                         const StudyProgress& progress) {
    options.onMachines = posts.machines;
    options.chunkFolder = staging.path();
    return grid::runOnGrid(inputs, options, progress);
}

// Fills `outcome` step by step; returns at the first failure, leaving the staging folder to the
// caller's clean-up.
void runSteps(const StudyRunRequest& request, const RunPosts& posts, StagingFolder& staging,
              RunController::Outcome& outcome) {
    posts.phase(RunController::tr("Preparation"));
    // One scan serves the whole run: inputs, the chunk choice and the publishing destination.
    const ProjectIndex project(request.projectRoot);
    // Chosen first, as a grid run's results wait in it: nothing is made on disk yet.
    staging = StagingFolder::choose(project, request.runConfig);
    // The grid options are read once the inputs are, and the study is judged by what this
    // machine will hold before the largest of its inputs is made.
    kivo::Outcome<std::optional<grid::GridRunOptions>> gridOptions;
    const auto judge = [&](const StudyInputs& shape) {
        gridOptions = grid::gridOptionsFor(project, request.runConfig);
        if (!gridOptions)
            return failureText(gridOptions.error);
        const std::optional<grid::GridRunOptions>& onGrid = *gridOptions;
        const std::uint64_t need =
            onGrid ? analysis::gridControllerMemoryNeed(
                         shape, onGrid->taskPairs(AdequacyStudy::pairCount(shape)),
                         onGrid->machines.size(), staging.isSet())
                   : analysis::localRunMemoryNeed(shape);
        return analysis::studyMemoryRefusal(need, request.machineMemory);
    };
    const kivo::Outcome<StudyInputs> inputs = analysis::resolveStudyInputs(
        project, request.runPlan, request.runConfig, analysis::InputScope::Anywhere, judge);
    if (!inputs) {
        outcome.error = failureText(inputs.error);
        return;
    }

    posts.phase(RunController::tr("Execution"));
    StudyProgress progress;
    progress.onPair = posts.progress;
    progress.cancel = request.cancel.get();
    const kivo::Outcome<StudyResult> result =
        gridOptions->has_value() ? computeOnGrid(*inputs, **gridOptions, staging, posts, progress)
                                 : computeLocally(*inputs, staging, progress);
    if (!result) {
        outcome.error = failureText(result.error);
        return;
    }
    outcome.cancelled = result->cancelled;
    if (outcome.cancelled)
        return;

    posts.phase(RunController::tr("Writing results"));
    const kivo::Outcome<QString> folder = AdequacyStudy::writeResults(*inputs, *result);
    if (!folder) {
        outcome.error = failureText(folder.error);
        return;
    }
    outcome.resultsFolder = *folder;
    QStringList warnings;
    if (const QString moveWarning = staging.moveInto(outcome.resultsFolder); !moveWarning.isEmpty())
        warnings.append(moveWarning);

    posts.phase(RunController::tr("Publishing results"));
    const kivo::Outcome<storage::PublishSummary> published =
        storage::publishResults(project, outcome.resultsFolder, request.runConfig);
    if (published)
        outcome.log = published->log;
    else
        warnings.append(failureText(published.error));
    outcome.warning = warnings.join(QLatin1Char('\n'));
}

QString engineError(const QString& message) {
    return RunController::tr("Engine error: %1").arg(message);
}

} // namespace

RunController::Outcome runStudy(const StudyRunRequest& request, const RunPosts& posts) {
    RunController::Outcome outcome;
    StagingFolder staging;
    try {
        runSteps(request, posts, staging, outcome);
    } catch (const std::exception& error) {
        outcome = {};
        outcome.error = engineError(QString::fromUtf8(error.what()));
    } catch (...) {
        // Not of the standard family, so without a message; the studio must outlive it.
        outcome = {};
        outcome.error =
            engineError(RunController::tr("the computation stopped on an unknown exception."));
    }
    staging.discard();
    return outcome;
}

} // namespace kivo::studio
