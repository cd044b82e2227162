#include "pipelines/run_pipeline.h"

#include "core/json_file.h"
#include "core/object_kind.h"
#include "core/project_index.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/model_point_output.h"
#include "pipelines/output/pipeline_controls.h"
#include "pipelines/output/pipeline_totals.h"
#include "pipelines/output/run_folder.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/source/pipeline_source.h"
#include "pipelines/steps/pipeline_steps.h"
#include "pipelines/steps/step_sql.h"
#include "storage/results_destination.h"

#include <QDir>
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
    return Outcome<Definition>::success({*object, {path, bytesSha256(bytes)}});
}

// Measures, reconciles, writes the run folder and, when every control passes, the model
// point file; then the control report and the manifest.
Status finishRun(PipelineContext& context, const QString& projectRoot, const StepsResult& steps,
                 const QJsonObject& controls, const QString& targetPath,
                 const Definition& pipeline, const Definition& source, const RunClock& clock,
                 PipelineReport& report) {
    report.inputTotals = steps.inputTotals ? *steps.inputTotals
                                           : measureTotals(context, steps.outputTable);
    report.outputTotals = measureTotals(context, steps.outputTable);
    if (context.sideTables.contains(kExcludedTable))
        report.excludedTotals = measureTotals(context, kExcludedTable);
    if (context.sideTables.contains(kRejectedTable))
        report.rejectedTotals = measureTotals(context, kRejectedTable);
    reconcileTotals(report, !steps.skipRowReconciliation);

    if (Status status = createRunFolder(projectRoot, report); !status)
        return status;
    if (Status status = exportSideTables(context, report.runFolder); !status)
        return status;

    if (const auto blocked = blockingOutcome(report, controls)) {
        report.outcome = *blocked;
    } else if (Status status =
                   writeModelPointOutput(context, steps.outputTable, targetPath, report);
               !status) {
        return status;
    }

    report.finished = clock();
    const QString reportFile = QDir(report.runFolder).filePath(QStringLiteral("control_report.json"));
    if (const QString error = io::writeJsonObject(reportFile, report.toJson()); !error.isEmpty())
        return Status::failure(error);
    return writeRunManifest(projectRoot, pipeline.file, source.file, report);
}

} // namespace

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName) {
    return runPipeline(projectRoot, pipelineName,
                       [] { return QDateTime::currentDateTimeUtc(); });
}

Outcome<PipelineReport> runPipeline(const QString& projectRoot, const QString& pipelineName,
                                    const RunClock& clock) {
    PipelineReport report;
    report.pipeline = pipelineName;
    report.started = clock();

    const ProjectIndex index(projectRoot);
    const QString pipelinePath = index.first(ObjectKind::Pipeline, pipelineName);
    if (pipelinePath.isEmpty())
        return Result::failure(QStringLiteral("Pipeline \"%1\" was not found.").arg(pipelineName));
    const auto pipeline = readDefinition(pipelinePath);
    if (!pipeline)
        return fail(pipeline);
    const QString pipelineFile = QDir(projectRoot).relativeFilePath(pipelinePath);
    const QJsonObject& definition = pipeline->object;

    report.sourceName = definition.value(QLatin1String("source")).toString();
    const QString sourcePath = index.first(ObjectKind::Source, report.sourceName);
    if (sourcePath.isEmpty())
        return Result::failure(QStringLiteral("%1: data source \"%2\" was not found.")
                                   .arg(pipelineFile, report.sourceName));
    const auto source = readDefinition(sourcePath);
    if (!source)
        return fail(source);

    report.outputPath = definition.value(QLatin1String("output"))
                            .toObject()
                            .value(QLatin1String("modelPointFile"))
                            .toString();
    if (report.outputPath.isEmpty())
        return Result::failure(
            QStringLiteral("%1: output.modelPointFile is required.").arg(pipelineFile));
    const auto target = resolveOutputPath(projectRoot, report.outputPath, pipelineFile);
    if (!target)
        return fail(target);
    const QJsonObject controls = definition.value(QLatin1String("controls")).toObject();

    DuckSession session;
    if (!session.error().isEmpty())
        return Result::failure(session.error());
    if (Status limited = limitResources(session); !limited)
        return fail(limited);
    PipelineContext context{session, {}};
    if (const QString error = loadPipelineSource(context, projectRoot, source->object,
                                                 report.sourceName, report);
        !error.isEmpty())
        return Result::failure(error);
    if (Status locked = lockDown(session); !locked)
        return fail(locked);

    const auto steps = applySteps(context, definition.value(QLatin1String("steps")).toArray(),
                                  pipelineFile, report);
    if (!steps)
        return fail(steps);
    if (Status finished = finishRun(context, projectRoot, *steps, controls, *target,
                                    *pipeline, *source, clock, report);
        !finished)
        return fail(finished);
    return Result::success(report);
}

} // namespace kivo::storage
