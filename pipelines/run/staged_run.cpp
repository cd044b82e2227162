/*
 * Carries one pipeline run from its definition files to files in a staging folder. The definitions
 * are read and the output path is resolved before a database session is opened; the session is
 * then limited, loaded with the source, locked down and given the steps. One report is handed
 * along this path, and the totals in it are reconciled before the controls decide whether the
 * model point file is written. A failing stage ends the run with its message, whereas a control
 * that blocks the output ends it as a success whose report carries the blocking outcome.
 */
#include "pipelines/run/staged_run.h"

#include "core/json_file.h"
#include "core/object_kind.h"
#include "core/project_index.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/model_point_output.h"
#include "pipelines/output/pipeline_controls.h"
#include "pipelines/output/pipeline_totals.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/source/pipeline_source.h"
#include "pipelines/steps/pipeline_steps.h"
#include "pipelines/steps/step_sql.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;

// A definition file's object and the file as the run read it.
struct Definition {
    QJsonObject object;
    DefinitionFile file;
};

Outcome<Definition> readDefinition(const QString& path) {
    QByteArray bytes;
    auto object = io::readJsonObject(path, &bytes);
    if (!object)
        return fail(object);
    // The hash is taken from the bytes the read handed back, not from a second read, so an edit to
    // the file in between cannot make the hash and the object disagree.
    return Outcome<Definition>::success({*object, {path, bytesSha256(bytes)}});
}

// Measures and reconciles, exports the side tables and, when every control passes, produces the
// model point file, all into the staging folder.
Status finishRun(PipelineContext& context, const StepsResult& steps,
                 const RunDefinitions& definitions, const io::DirectoryHandle& staging,
                 PipelineReport& report) {
    // When the steps recorded no input totals, the output table is measured in their place, so
    // both sides of the reconciliation then describe the same table.
    report.inputTotals = steps.inputTotals ? *steps.inputTotals
                                           : measureTotals(context, steps.outputTable);
    report.outputTotals = measureTotals(context, steps.outputTable);
    // A side table exists only if the run made it, so it is looked up before it is measured;
    // otherwise the report's field keeps its default.
    if (context.sideTables.contains(kExcludedTable))
        report.excludedTotals = measureTotals(context, kExcludedTable);
    if (context.sideTables.contains(kRejectedTable))
        report.rejectedTotals = measureTotals(context, kRejectedTable);
    // Must follow the measuring above, since it works on the totals stored in the report. The flag
    // is inverted on the way: steps that ask to skip the row reconciliation pass false here.
    reconcileTotals(report, !steps.skipRowReconciliation);

    // Exported before the controls are consulted, so a run that they block still leaves its
    // excluded and rejected rows in the staging folder.
    if (Status status = exportSideTables(context, staging); !status)
        return status;
    const QJsonObject controls = definitions.pipeline.value(QLatin1String("controls")).toObject();
    if (const auto blocked = blockingOutcome(report, controls)) {
        // Returning here, before the output folder is made, is what keeps a blocked run from
        // leaving a model point file.
        report.outcome = *blocked;
        return Status::success();
    }
    const auto output = staging.makeFolder(kStagedOutputFolder);
    if (!output)
        return fail(output);
    return writeModelPointOutput(context, steps.outputTable, *output,
                                 QFileInfo(definitions.targetPath).fileName(), report);
}

Result stage(const QString& projectRoot, const QString& pipelineName,
             const io::DirectoryHandle& staging) {
    const auto definitions = readRunDefinitions(projectRoot, pipelineName);
    if (!definitions)
        return fail(definitions);
    PipelineReport report;
    report.pipeline = pipelineName;
    report.sourceName = definitions->sourceName;
    report.outputPath = definitions->outputPath;

    DuckSession session;
    if (!session.error().isEmpty())
        return Result::failure(session.error());
    if (Status limited = limitResources(session); !limited)
        return fail(limited);
    PipelineContext context{session, {}};
    if (const QString error = loadPipelineSource(context, projectRoot, definitions->source,
                                                 report.sourceName, report);
        !error.isEmpty())
        return Result::failure(error);
    // The order matters: the source is loaded before the lock-down, and the steps, which come from
    // the definition file, run only after it.
    if (Status locked = lockDown(session); !locked)
        return fail(locked);

    const auto steps =
        applySteps(context, definitions->pipeline.value(QLatin1String("steps")).toArray(),
                   definitions->pipelineContext, report);
    if (!steps)
        return fail(steps);
    if (Status finished = finishRun(context, *steps, *definitions, staging, report); !finished)
        return fail(finished);
    return Result::success(report);
}

} // namespace

Outcome<RunDefinitions> readRunDefinitions(const QString& projectRoot,
                                           const QString& pipelineName) {
    using Definitions = Outcome<RunDefinitions>;
    RunDefinitions run;
    const ProjectIndex index(projectRoot);
    const QString pipelinePath = index.first(ObjectKind::Pipeline, pipelineName);
    if (pipelinePath.isEmpty())
        return Definitions::failure(
            QStringLiteral("Pipeline \"%1\" was not found.").arg(pipelineName));
    auto pipeline = readDefinition(pipelinePath);
    if (!pipeline)
        return fail(pipeline);
    run.pipeline = pipeline->object;
    run.pipelineFile = pipeline->file;
    // Set before the source is looked up, because the messages below begin with it.
    run.pipelineContext = QDir(projectRoot).relativeFilePath(pipelinePath);

    run.sourceName = run.pipeline.value(QLatin1String("source")).toString();
    const QString sourcePath = index.first(ObjectKind::Source, run.sourceName);
    if (sourcePath.isEmpty())
        return Definitions::failure(QStringLiteral("%1: data source \"%2\" was not found.")
                                        .arg(run.pipelineContext, run.sourceName));
    auto source = readDefinition(sourcePath);
    if (!source)
        return fail(source);
    run.source = source->object;
    run.sourceFile = source->file;

    run.outputPath = run.pipeline.value(QLatin1String("output"))
                         .toObject()
                         .value(QLatin1String("modelPointFile"))
                         .toString();
    // A missing "output", one that is not an object and a file name that is not a string all come
    // out as an empty text, so this one check covers them.
    if (run.outputPath.isEmpty())
        return Definitions::failure(
            QStringLiteral("%1: output.modelPointFile is required.").arg(run.pipelineContext));
    const auto target = resolveOutputPath(projectRoot, run.outputPath, run.pipelineContext);
    if (!target)
        return fail(target);
    run.targetPath = *target;
    return Definitions::success(run);
}

Outcome<PipelineReport> stagePipelineRun(const QString& projectRoot, const QString& pipelineName,
                                         const io::DirectoryHandle& staging) {
    // Only a failure that mentions "Out of Memory Error" is reworded below, keeping its first
    // line. For example, "Step 2: Out of Memory Error: x" followed by a line of advice loses the
    // advice and gains the sentence with the limit. Other failures and successes are returned
    // unchanged.
    Result run = stage(projectRoot, pipelineName, staging);
    // DuckDB suggests raising its memory limit, which no step can do; the run says what
    // happened instead, after the step that ran out.
    if (!run && run.error.contains(QLatin1String("Out of Memory Error")))
        return Result::failure(QStringLiteral("%1 The pipeline ran out of memory (limit %2).")
                                   .arg(run.error.section(QLatin1Char('\n'), 0, 0),
                                        memoryLimitText(pipelineAddressSpace())));
    return run;
}

} // namespace kivo::storage
