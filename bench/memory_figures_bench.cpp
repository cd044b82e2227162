// The memory check's figures for a project's study, as the studio and its workers judge it: the
// studio computing locally, the studio leading a grid of the run configuration's machines, and a
// worker computing the largest of the grid's tasks. The inputs are read, not drawn, so a study of
// any size is judged at once. bench/memory_figures.sh measures the peaks to set beside them.
//
//   KIVO_FIGURES_PROJECT=<project> build/bench/memory_figures_bench
// (KIVO_FIGURES_PLAN and KIVO_FIGURES_CONFIG name others than Valuation and Quick).
#include "analysis/adequacy_study.h"
#include "analysis/study_inputs.h"
#include "analysis/study_memory.h"
#include "grid/run/grid_run_options.h"
#include "storage/parquet_writer.h"
#include "storage/results_destination.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace kivo;

QString setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return QString::fromLocal8Bit(value != nullptr ? value : fallback);
}

double gibibytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

void MemoryFigures(benchmark::State& state) {
    const QString root = setting("KIVO_FIGURES_PROJECT", "");
    const QString config = setting("KIVO_FIGURES_CONFIG", "Quick");
    std::optional<analysis::StudyInputs> shape;
    analysis::resolveStudyInputs(root, setting("KIVO_FIGURES_PLAN", "Valuation"), config,
                                 analysis::InputScope::Anywhere,
                                 [&shape](const analysis::StudyInputs& inputs) {
                                     shape = inputs;
                                     return QStringLiteral("judged");
                                 });
    const Outcome<std::optional<grid::GridRunOptions>> grid = grid::gridOptionsFor(root, config);
    if (!shape || !grid) {
        state.SkipWithError("the project's study cannot be read");
        return;
    }
    const bool keepsChunks = storage::hasParquetSupport() && storage::keepChunks(root, config);
    for (auto _ : state) {
        const std::int64_t pairs = analysis::AdequacyStudy::pairCount(*shape);
        const std::int64_t taskPairs = *grid ? (*grid)->taskPairs(pairs) : pairs;
        const auto workers = static_cast<std::int64_t>(*grid ? (*grid)->machines.size() : 1);
        std::uint64_t worker = 0;
        for (std::int64_t first = 0; first < pairs; first += taskPairs)
            worker = std::max(
                worker, analysis::studyMemoryNeed(*shape, first, std::min(pairs, first + taskPairs),
                                                  keepsChunks ? analysis::ResultForm::ChunkFiles
                                                              : analysis::ResultForm::Message));
        const std::uint64_t local = analysis::localRunMemoryNeed(*shape);
        const std::uint64_t controller =
            analysis::gridControllerMemoryNeed(*shape, taskPairs, workers, keepsChunks);
        std::printf("figures local=%.3f controller=%.3f worker=%.3f pairs=%lld taskPairs=%lld\n",
                    gibibytes(local), gibibytes(controller), gibibytes(worker),
                    static_cast<long long>(pairs), static_cast<long long>(taskPairs));
        state.counters["local_GiB"] = gibibytes(local);
        state.counters["controller_GiB"] = gibibytes(controller);
        state.counters["worker_GiB"] = gibibytes(worker);
    }
}
BENCHMARK(MemoryFigures)->Iterations(1);

} // namespace
