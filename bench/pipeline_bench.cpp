// A 1,000,000-row CSV source through map, derive, filter, validate and group steps.
// BM_PipelineRun is the whole run; BM_StepSqlOnly runs the same source load and step
// statements straight on DuckDB, so the difference is the pipeline's own work.
// BM_ContainmentCost runs the same pipeline in turns in the runner process and in-process and
// prints what the process of its own costs, on the large pipeline and on a ten-row one (its
// fixed start-up cost).
#include "pipelines/run_pipeline.h"
#include "pipelines/steps/step_sql.h"
#include "storage/duck_session.h"
#include "storage/sql_text.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

constexpr int kRows = 1000000;
constexpr int kTinyRows = 10;

const char* kSteps = R"j([
    {"type": "map", "keep": true, "columns": {"POL_NUMBER": "trim(POL_NUMBER)"}},
    {"type": "derive", "columns": {"ANNUAL_PREM": "round(SUM_ASSURED * 0.012, 2)"}},
    {"type": "filter", "where": "AGE_AT_ENTRY >= 18", "reason": "minor"},
    {"type": "validate", "rules": [{"name": "sex", "in": {"SEX": ["M", "F"]}},
                                   {"unique": ["POL_NUMBER"]}]},
    {"type": "group", "by": ["SPCODE", "SEX", "SMOKER_STAT", "AGE_AT_ENTRY"]}
])j";

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A project with a source of `rows` rows, a data source and the pipeline.
QTemporaryDir makeProject(int rows) {
        QTemporaryDir made;
        QByteArray csv = "POL_NUMBER,SPCODE,AGE_AT_ENTRY,SEX,SMOKER_STAT,SUM_ASSURED,ANNUAL_PREM,INIT_POLS\n";
        csv.reserve(qsizetype(rows) * 48);
        for (int i = 0; i < rows; ++i) {
            // One row in a hundred is a minor, one in two hundred has no sex.
            csv += "P" + QByteArray::number(i) + ',' + QByteArray::number(i % 7 + 1) + ',' +
                   QByteArray::number(i % 100 == 0 ? 16 : 20 + i % 50) + ',' +
                   (i % 200 == 1 ? "" : (i % 2 ? "M" : "F")) + ',' + (i % 5 ? "N" : "S") + ',' +
                   QByteArray::number(50000 + (i % 97) * 1000) + ",0," +
                   QByteArray::number(1 + i % 3) + '\n';
        }
        writeFile(made.filePath("data/portfolio.csv"), csv);
        writeFile(made.filePath("data/sources/portfolio.source.json"),
                  R"({"connector": "csv", "location": "data/portfolio.csv"})");
        const QJsonObject pipeline{
            {"source", "portfolio"},
            {"steps", QJsonDocument::fromJson(kSteps).array()},
            {"output", QJsonObject{{"modelPointFile", "data/modelpoints/grouped.csv"}}}};
        writeFile(made.filePath("data/pipelines/bench.pipeline.json"),
                  QJsonDocument(pipeline).toJson());
        return made;
}

// One project of each size for the whole program.
const QTemporaryDir& project(int rows = kRows) {
    static const QTemporaryDir large = makeProject(kRows);
    static const QTemporaryDir tiny = makeProject(kTinyRows);
    return rows == kTinyRows ? tiny : large;
}

// This program's peak and that of the pipeline runners it started.
void reportPeakMemory(benchmark::State& state, int rows = kRows) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["runner_peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetItemsProcessed(state.iterations() * rows);
}

using RunFunction = Outcome<PipelineReport> (*)(const QString&, const QString&, const RunClock&);

Outcome<PipelineReport> runContained(const QString& root, const QString& name,
                                     const RunClock& clock) {
    return runPipeline(root, name, clock);
}

// Runs the bench pipeline once; the seconds it took.
double timedRun(benchmark::State& state, const QString& root, RunFunction run) {
    const auto start = std::chrono::steady_clock::now();
    const auto report = run(root, "bench", [] { return QDateTime::currentDateTimeUtc(); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!report.ok() || !report->written)
        state.SkipWithError(qPrintable(report.ok() ? report->outcome : report.error));
    return took.count();
}

void BM_ContainmentCost(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString root = project(rows).path();
    double contained = 0;
    double inProcess = 0;
    for (auto _ : state) {
        // In turns, so that a slow spell of the machine does not fall on one side alone.
        contained += timedRun(state, root, runContained);
        inProcess += timedRun(state, root, runPipelineInProcess);
    }
    const double runs = double(state.iterations());
    state.counters["contained_ms"] = contained / runs * 1000.0;
    state.counters["in_process_ms"] = inProcess / runs * 1000.0;
    state.counters["extra_ms"] = (contained - inProcess) / runs * 1000.0;
    state.counters["extra_pct"] = (contained / inProcess - 1.0) * 100.0;
    reportPeakMemory(state, rows);
}

void BM_PipelineRun(benchmark::State& state) {
    const QString root = project().path();
    for (auto _ : state) {
        const auto run = runPipeline(root, "bench");
        if (!run.ok() || !run->written)
            state.SkipWithError(qPrintable(run.ok() ? run->outcome : run.error));
        benchmark::DoNotOptimize(run);
    }
    reportPeakMemory(state);
}

void BM_StepSqlOnly(benchmark::State& state) {
    const QJsonArray steps = QJsonDocument::fromJson(kSteps).array();
    for (auto _ : state) {
        DuckSession session;
        session.exec(QStringLiteral("CREATE TABLE s0 AS SELECT * FROM read_csv(%1, header = true)")
                         .arg(sqlString(project().filePath("data/portfolio.csv"))));
        QSet<QString> sideTables;
        const QStringList columns{"POL_NUMBER",  "SPCODE",      "AGE_AT_ENTRY", "SEX",
                                  "SMOKER_STAT", "SUM_ASSURED", "ANNUAL_PREM",  "INIT_POLS"};
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QJsonObject step = steps.at(i).toObject();
            const auto plan = planStep(step["type"].toString(), step,
                                       {int(i + 1), QStringLiteral("s%1").arg(i),
                                        QStringLiteral("s%1").arg(i + 1)},
                                       columns, sideTables);
            if (!plan.value->sideTable.isEmpty())
                sideTables.insert(plan.value->sideTable);
            for (const QString& sql : plan.value->statements) {
                if (const auto status = session.exec(sql); !status)
                    state.SkipWithError(qPrintable(status.error));
            }
        }
    }
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(BM_PipelineRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepSqlOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContainmentCost)->Unit(benchmark::kMillisecond)->Arg(kRows)->Iterations(5);
BENCHMARK(BM_ContainmentCost)->Unit(benchmark::kMillisecond)->Arg(kTinyRows)->Iterations(30);
