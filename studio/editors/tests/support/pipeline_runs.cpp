/*
 * Builds a small project on disk from a manifest, a policies CSV and a source that points to it,
 * then runs two pipelines over it and keeps the path of each control report. Both pipelines share
 * the same filter and validation steps and differ only in name, output file and the "onRejected"
 * control. The project files are written before the runs, which are given nothing but the project
 * root and a pipeline name.
 */
#include "studio/editors/tests/support/pipeline_runs.h"

#include "pipelines/run_pipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kivo::studio::test {

namespace {

// One minor, excluded by the filter, and one row without a sex, rejected by validation.
const QByteArray kSteps = R"([
    {"type": "filter", "where": "AGE_AT_ENTRY >= 18", "reason": "minor"},
    {"type": "validate", "rules": [{"name": "sex", "notNull": ["SEX"]},
                                   {"check": "SUM_ASSURED > 0"}]}
])";

void write(const QString& path, const QByteArray& bytes) {
    // Opening a file for writing does not create its folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "Could not write " << path.toStdString();
}

} // namespace

PipelineRuns::PipelineRuns() {
    const QDir root(project_.path());
    write(root.filePath("kivo.project.json"),
          R"({"kind": "project", "schemaVersion": 1, "name": "Pipelines", "currency": "USD"})");
    QFile policies(QStringLiteral(KIVO_SOURCE_DIR "/pipelines/tests/data/policies.csv"));
    if (!policies.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "The pipelines' test policies are missing";
        return;
    }
    write(root.filePath("data/policies.csv"), policies.readAll());
    write(root.filePath("data/sources/policies.source.json"),
          R"({"kind": "source", "schemaVersion": 1, "name": "policies", "connector": "csv",
              "location": "data/policies.csv"})");
    writtenReport_ =
        run("clean", R"({"source": "policies", "steps": )" + kSteps +
                         R"(, "output": {"modelPointFile": "data/modelpoints/clean.csv"}})");
    notWrittenReport_ =
        run("strict", R"({"source": "policies", "steps": )" + kSteps +
                          R"(, "output": {"modelPointFile": "data/modelpoints/strict.csv"},
                              "controls": {"onRejected": "fail"}})");
}

QString PipelineRuns::run(const QString& pipeline, const QByteArray& definition) {
    QByteArray object = definition;
    // Position 1 is just behind the opening brace, so {"source": ...} becomes {"kind": "pipeline",
    // ..., "source": ...}. The inserted text ends in a comma, so a definition must bring at least
    // one key of its own.
    object.insert(1, QStringLiteral(R"("kind": "pipeline", "schemaVersion": 1, "name": "%1", )")
                         .arg(pipeline)
                         .toUtf8());
    write(QDir(project_.path()).filePath("data/pipelines/" + pipeline + ".pipeline.json"), object);
    const Outcome<storage::PipelineReport> report = storage::runPipeline(project_.path(), pipeline);
    // The strict run must pass this check too: a control that refuses the output still has to
    // yield a report, or notWrittenReport() would be empty.
    if (!report.ok()) {
        ADD_FAILURE() << report.error.toStdString();
        return {};
    }
    return QDir(report->runFolder).filePath(QStringLiteral("control_report.json"));
}

} // namespace kivo::studio::test
