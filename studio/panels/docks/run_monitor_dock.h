#pragma once

#include <QDockWidget>
#include <QElapsedTimer>
#include <QList>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTimer;

namespace kivo::studio {

// The "Run Monitor" dock: the study run in progress as two progress bars (preparation,
// execution), the runs begun in this window (newest on top) and the machines that compute -
// the local engine, or the grid machines of the current or last grid run. It knows nothing of
// the run controller; it is driven through its functions and only asks, through its signals,
// for the run to be cancelled or the log to be shown. Calls that do not fit the state are
// ignored. GUI thread.
class RunMonitorDock : public QDockWidget {
    Q_OBJECT

public:
    explicit RunMonitorDock(QWidget* parent = nullptr);

    void beginRun(const QString& runPlan, const QString& runConfig);
    // "Execution" and "Writing results" complete the preparation bar; other phases only name
    // themselves.
    void setPhase(const QString& phase);
    void setProgress(qint64 done, qint64 total, const QString& activity);
    // `status` "Completed" fills both bars; any other leaves them where the run stopped.
    void endRun(const QString& status, const QString& message);
    // Parallel lists, one entry per machine; shorter lists leave cells empty ("—" for cores).
    void setGridMachines(const QList<QString>& machines, const QList<QString>& workers,
                         const QList<QString>& details, const QList<QString>& states,
                         const QList<int>& cores);
    // Per bar: below 0 idle, 0 to 99 that percentage, 100 or more complete.
    void setPhaseProgress(int preparationPercent, int executionPercent);
    // Forgets the runs shown, when their project has closed: no run rows, idle bars, the local
    // engine row and the idle status. Ignored while a run is in progress.
    void clearRuns();
    // Asks once per run for the run to be cancelled (Cancel Run, or whoever stops the run): the
    // button is disabled and the status says at once what the cancel can still do, since one
    // that comes once every pair is computed stops nothing. Ignored outside a run.
    void requestCancel();

    bool isRunning() const { return running_; }
    bool isCancelRequested() const { return cancelRequested_; }

signals:
    void cancelRequested();
    void runLogRequested();

private:
    void showLocalEngine();
    void setLocalEngineCell(int column, const QString& text);
    QString elapsedSeconds(int decimals) const;

    QProgressBar* preparationBar_ = nullptr;
    QProgressBar* executionBar_ = nullptr;
    QStandardItemModel* runPairs_ = nullptr;
    QStandardItemModel* machines_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool running_ = false;
    bool cancelRequested_ = false;
    // Every pair of the run has been computed: a cancel comes too late.
    bool computed_ = false;
    bool gridMachines_ = false;
    QElapsedTimer clock_;
    QTimer* elapsedTicker_ = nullptr; // shows the seconds since beginRun while running
};

} // namespace kivo::studio
