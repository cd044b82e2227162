#include "grid/tests/support/grid_run_record.h"

#include "grid/run/run_on_grid.h"

#include <QTimer>

namespace kivo::grid::test {

namespace {

// A run that has not ended by then is cancelled: a fault that keeps a run going for ever fails
// its test instead of hanging it.
constexpr int kGiveUpMs = 120000;

} // namespace

Outcome<analysis::StudyResult> GridRunRecord::run(const analysis::StudyInputs& inputs,
                                                  GridRunOptions options) {
    options.onMachines = [this](const QList<MachineStatus>& machines) {
        reports.append(machines);
        if (onReport)
            onReport(machines);
    };
    analysis::StudyProgress progressCallback;
    progressCallback.onPair = [this](std::int64_t done, std::int64_t total, const QString& label) {
        progress.append({done, total, label});
    };
    progressCallback.cancel = &cancel;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [this] { cancel = true; });
    giveUp.start(kGiveUpMs);
    return runOnGrid(inputs, options, progressCallback);
}

QStringList GridRunRecord::statesOf(qsizetype index) const {
    QStringList states;
    for (const QList<MachineStatus>& report : reports) {
        const QString state = report.value(index).state;
        if (states.isEmpty() || states.last() != state)
            states.append(state);
    }
    return states;
}

MachineStatus GridRunRecord::lastOf(qsizetype index) const {
    return reports.isEmpty() ? MachineStatus() : reports.last().value(index);
}

} // namespace kivo::grid::test
