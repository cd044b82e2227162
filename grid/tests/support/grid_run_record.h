#pragma once

#include "analysis/study_inputs.h"
#include "analysis/study_progress.h"
#include "analysis/study_result.h"
#include "core/outcome.h"
#include "grid/run/grid_run_options.h"
#include "grid/run/machine_status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <tuple>

namespace kivo::grid::test {

// One grid run with everything it reported, in order.
struct GridRunRecord {
    QList<QList<MachineStatus>> reports;                 // every onMachines call
    QList<std::tuple<qint64, qint64, QString>> progress; // every progress call
    std::atomic<bool> cancel{false};
    // Called after each machine report is recorded, on the run's thread.
    std::function<void(const QList<MachineStatus>&)> onReport;

    // Runs the study with `options`, recording into this record; cancels it after two minutes.
    Outcome<analysis::StudyResult> run(const analysis::StudyInputs& inputs, GridRunOptions options);

    // The states machine `index` went through, repeats of one state shown once.
    QStringList statesOf(qsizetype index) const;
    // The last report's status of machine `index`.
    MachineStatus lastOf(qsizetype index) const;
};

} // namespace kivo::grid::test
