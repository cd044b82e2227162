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

using Result = Outcome<StagedRun>;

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

// Measures and reconciles, exports the side tables and, when every control passes, produces the
// model point file, all into the staging folder.
Status finishRun(PipelineContext& context, const StepsResult& steps, const QJsonObject& controls,
                 const QString& stagingFolder, StagedRun& run) {
    PipelineReport& report = run.report;
    report.inputTotals = steps.inputTotals ? *steps.inputTotals
                                           : measureTotals(context, steps.outputTable);
    report.outputTotals = measureTotals(context, steps.outputTable);
    if (context.sideTables.contains(kExcludedTable))
        report.excludedTotals = measureTotals(context, kExcludedTable);
    if (context.sideTables.contains(kRejectedTable))
        report.rejectedTotals = measureTotals(context, kRejectedTable);
    reconcileTotals(report, !steps.skipRowReconciliation);

    if (Status status = exportSideTables(context, stagingFolder); !status)
        return status;
    if (const auto blocked = blockingOutcome(report, controls)) {
        report.outcome = *blocked;
        return Status::success();
    }
    return writeModelPointOutput(context, steps.outputTable,
                                 stagedModelPointFile(stagingFolder, run.targetPath), report);
}

Result stage(const QString& projectRoot, const QString& pipelineName,
             const QString& stagingFolder) {
    StagedRun run;
    PipelineReport& report = run.report;
    report.pipeline = pipelineName;

    const ProjectIndex index(projectRoot);
    const QString pipelinePath = index.first(ObjectKind::Pipeline, pipelineName);
    if (pipelinePath.isEmpty())
        return Result::failure(QStringLiteral("Pipeline \"%1\" was not found.").arg(pipelineName));
    const auto pipeline = readDefinition(pipelinePath);
    if (!pipeline)
        return fail(pipeline);
    run.pipelineFile = pipeline->file;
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
    run.sourceFile = source->file;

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
    run.targetPath = *target;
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
    if (Status finished = finishRun(context, *steps, controls, stagingFolder, run); !finished)
        return fail(finished);
    return Result::success(run);
}

QJsonObject fileToJson(const DefinitionFile& file) {
    return {{QStringLiteral("path"), file.path}, {QStringLiteral("sha256"), file.sha256}};
}

DefinitionFile fileFromJson(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    return {object.value(QLatin1String("path")).toString(),
            object.value(QLatin1String("sha256")).toString()};
}

} // namespace

Outcome<StagedRun> stagePipelineRun(const QString& projectRoot, const QString& pipelineName,
                                    const QString& stagingFolder) {
    Result run = stage(projectRoot, pipelineName, stagingFolder);
    // DuckDB suggests raising its memory limit, which no step can do; the run says what
    // happened instead, after the step that ran out.
    if (!run && run.error.contains(QLatin1String("Out of Memory Error")))
        return Result::failure(
            QStringLiteral("%1 The pipeline ran out of memory (limit %2).")
                .arg(run.error.section(QLatin1Char('\n'), 0, 0), kPipelineMemoryText));
    return run;
}

QString stagedModelPointFile(const QString& stagingFolder, const QString& targetPath) {
    return QDir(stagingFolder).filePath(QStringLiteral("output/") +
                                        QFileInfo(targetPath).fileName());
}

QJsonObject stagedRunToJson(const Outcome<StagedRun>& run) {
    if (!run)
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), run.error}};
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("report"), run->report.toJson()},
            {QStringLiteral("pipelineFile"), fileToJson(run->pipelineFile)},
            {QStringLiteral("sourceFile"), fileToJson(run->sourceFile)},
            {QStringLiteral("target"), run->targetPath}};
}

Outcome<StagedRun> stagedRunFromJson(const QJsonObject& object) {
    if (!object.value(QLatin1String("ok")).toBool())
        return Result::failure(object.value(QLatin1String("error")).toString());
    StagedRun run;
    run.report = PipelineReport::fromJson(object.value(QLatin1String("report")).toObject());
    run.pipelineFile = fileFromJson(object.value(QLatin1String("pipelineFile")));
    run.sourceFile = fileFromJson(object.value(QLatin1String("sourceFile")));
    run.targetPath = object.value(QLatin1String("target")).toString();
    return Result::success(run);
}

} // namespace kivo::storage
