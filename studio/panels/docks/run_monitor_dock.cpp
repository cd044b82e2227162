/*
 * Displays runs reported by a caller and sends back a request to cancel; it computes nothing
 * itself. A run starts with beginRun, which inserts its row at the top, goes through setPhase and
 * setProgress, and ends with endRun; outside that span those reports are ignored. Row 0 of the run
 * table is therefore the current run, and a timer refreshes its elapsed time between reports. The
 * machine table shows either one row for the local engine or a list of grid machines, and a flag
 * records which, so that local updates never land in a grid row.
 */
#include "studio/panels/docks/run_monitor_dock.h"

#include "studio/plain_text.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSysInfo>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

// Both enums follow the header labels set in the constructor and the order of the texts put into
// each row; a column moved in one place must move in all of them.
enum RunPairsColumn { PlanColumn, ConfigColumn, RunStatusColumn, StartedColumn, ElapsedColumn };
enum MachinesColumn {
    MachineColumn,
    WorkerColumn,
    DetailsColumn,
    MachineStatusColumn,
    CoresColumn
};

const QString kDash = QStringLiteral("—");
// Often enough that the whole seconds shown never skip one.
constexpr int kElapsedTickMs = 250;

QProgressBar* idleBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(RunMonitorDock::tr("Idle"));
    return bar;
}

// A display-only table: whole rows, no editing, no row numbers or grid, alternating rows, one
// line per row. Columns take the width of their contents; `stretched` takes what is left.
QTableView* displayTable(QStandardItemModel* model, const QString& objectName, int stretched,
                         QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(objectName);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    // The call without a column applies to all of them, so it must come before the one that
    // stretches a single column. The model needs its columns by now, as the second call addresses
    // an existing section.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(stretched, QHeaderView::Stretch);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->setShowGrid(false);
    return view;
}

QStandardItem* numberItem(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The items belong to nobody until a model takes them with insertRow or appendRow.
QList<QStandardItem*> rowOf(const QStringList& texts) {
    QList<QStandardItem*> items;
    for (const QString& text : texts)
        items << new QStandardItem(text);
    return items;
}

// Applies the percentage rule to one bar.
void setPercent(QProgressBar* bar, int percent) {
    // A negative percentage means not started, 0 to 99 is shown as a number, and 100 or more is
    // capped: -1 reads "Idle", 0 reads "0%" and 120 reads "Complete".
    if (percent < 0) {
        bar->setValue(0);
        bar->setFormat(RunMonitorDock::tr("Idle"));
    } else if (percent < 100) {
        bar->setValue(percent);
        bar->setFormat(QStringLiteral("%p%"));
    } else {
        bar->setValue(100);
        bar->setFormat(RunMonitorDock::tr("Complete"));
    }
}

} // namespace

RunMonitorDock::RunMonitorDock(QWidget* parent) : QDockWidget(tr("Run Monitor"), parent) {
    setObjectName(QStringLiteral("RunMonitorDock"));
    auto* inner = new QWidget(this);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(6, 6, 6, 6);

    preparationBar_ = idleBar(inner);
    executionBar_ = idleBar(inner);
    auto* bars = new QFormLayout;
    bars->addRow(tr("Preparation"), preparationBar_);
    bars->addRow(tr("Execution"), executionBar_);
    layout->addLayout(bars);

    runPairs_ = new QStandardItemModel(0, 5, this);
    runPairs_->setHorizontalHeaderLabels(
        {tr("Run Plan"), tr("Run Configuration"), tr("Status"), tr("Started"), tr("Elapsed")});
    machines_ = new QStandardItemModel(0, 5, this);
    machines_->setHorizontalHeaderLabels(
        {tr("Machine"), tr("Worker"), tr("Details"), tr("Status"), tr("Cores")});
    auto* tabs = new QTabWidget(inner);
    tabs->setDocumentMode(true);
    tabs->addTab(displayTable(runPairs_, QStringLiteral("runPairsView"), ElapsedColumn, tabs),
                 tr("Run Pairs"));
    tabs->addTab(displayTable(machines_, QStringLiteral("machinesView"), DetailsColumn, tabs),
                 tr("Machines"));
    layout->addWidget(tabs, 1);

    auto* buttons = new QHBoxLayout;
    statusLabel_ = new QLabel(inner);
    // It quotes run plan names and the run's end message.
    statusLabel_->setTextFormat(Qt::PlainText);
    auto* logButton = new QPushButton(tr("Run Log"), inner);
    logButton->setToolTip(tr("Show the application log."));
    cancelButton_ = new QPushButton(tr("Cancel Run"), inner);
    cancelButton_->setToolTip(tr("Available while a run is in progress."));
    cancelButton_->setEnabled(false);
    buttons->addWidget(statusLabel_, 1);
    buttons->addWidget(logButton);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(logButton, &QPushButton::clicked, this, &RunMonitorDock::runLogRequested);
    connect(cancelButton_, &QPushButton::clicked, this, &RunMonitorDock::requestCancel);

    setWidget(inner);
    // Needs both the machine model and the status label, so it comes after they are built.
    showLocalEngine();

    // The elapsed time runs on between progress reports: through the preparation, and through
    // the writing and publishing of the results after the last pair.
    elapsedTicker_ = new QTimer(this);
    elapsedTicker_->setInterval(kElapsedTickMs);
    // Row 0 is used unchecked: the timer runs only between beginRun and endRun, and clearRuns
    // refuses to remove rows in that time.
    connect(elapsedTicker_, &QTimer::timeout, this,
            [this] { runPairs_->item(0, ElapsedColumn)->setText(elapsedSeconds(0)); });
}

// Rewrites the status text as well as the table, so a caller with a message of its own must set it
// afterwards.
void RunMonitorDock::showLocalEngine() {
    const int cores = QThread::idealThreadCount();
    machines_->removeRows(0, machines_->rowCount());
    machines_->appendRow({new QStandardItem(QSysInfo::machineHostName()), new QStandardItem(kDash),
                          new QStandardItem(tr("Local engine · %1 %2")
                                                .arg(QSysInfo::prettyProductName(),
                                                     QSysInfo::currentCpuArchitecture())),
                          new QStandardItem(tr("Idle")), numberItem(QString::number(cores))});
    statusLabel_->setText(tr("No run in progress · local capacity %n core(s)", nullptr, cores));
    gridMachines_ = false;
}

void RunMonitorDock::setLocalEngineCell(int column, const QString& text) {
    // With grid machines listed, row 0 belongs to one of them, or is absent if the list was empty;
    // the update is dropped in both cases.
    if (!gridMachines_)
        machines_->item(0, column)->setText(text);
}

QString RunMonitorDock::elapsedSeconds(int decimals) const {
    // The clock is started by beginRun. Without decimals the time is cut, not rounded, so 1999 ms
    // shows 1 s and a second is never announced early; with one decimal 12340 ms gives 12.3 s.
    const qint64 ms = clock_.elapsed();
    if (decimals == 0)
        return tr("%1 s").arg(ms / 1000);
    return tr("%1 s").arg(double(ms) / 1000.0, 0, 'f', decimals);
}

void RunMonitorDock::beginRun(const QString& runPlan, const QString& runConfig) {
    running_ = true;
    cancelRequested_ = false;
    computed_ = false;
    clock_.start();
    // The timer fires from the event loop, so the row inserted just below exists before the first
    // tick.
    elapsedTicker_->start();
    runPairs_->insertRow(
        0, rowOf({runPlan, runConfig, tr("Preparing"),
                  QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), tr("%1 s").arg(0)}));
    runPairs_->item(0, ElapsedColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Goes back to the local row before the cells below are filled. Called later, it would replace
    // "Busy" with "Idle" and overwrite the running message.
    if (gridMachines_)
        showLocalEngine();

    preparationBar_->setValue(0);
    preparationBar_->setFormat(QStringLiteral("%p%"));
    // An equal minimum and maximum turn the bar into a moving busy indicator, as the length of the
    // preparation is unknown. setPhase or endRun brings the range back to 0 to 100.
    preparationBar_->setRange(0, 0);
    executionBar_->setValue(0);
    executionBar_->setFormat(tr("Idle"));

    setLocalEngineCell(MachineStatusColumn, tr("Busy"));
    setLocalEngineCell(WorkerColumn, QString::number(QCoreApplication::applicationPid()));
    cancelButton_->setEnabled(true);
    statusLabel_->setText(tr("Running %1 with %2…").arg(runPlan, runConfig));
}

void RunMonitorDock::setPhase(const QString& phase) {
    if (!running_)
        return;
    // Any phase text is shown as given, but the bars and the computed flag react only to the exact
    // names tested below.
    runPairs_->item(0, RunStatusColumn)->setText(phase);
    const bool execution = phase == QLatin1String("Execution");
    const bool writing = phase == QLatin1String("Writing results");
    // Once set, the flag stays set until the next beginRun; requestCancel uses it to tell whether
    // stopping can still save work.
    computed_ = computed_ || writing || phase == QLatin1String("Publishing results");
    // Writing counts too, so the busy indicator ends even if a run reaches it without an execution
    // phase.
    if (execution || writing) {
        preparationBar_->setRange(0, 100);
        preparationBar_->setValue(100);
        preparationBar_->setFormat(tr("Complete"));
    }
    if (execution) {
        executionBar_->setValue(0);
        executionBar_->setFormat(QStringLiteral("%p%"));
    }
}

void RunMonitorDock::setProgress(qint64 done, qint64 total, const QString& activity) {
    // The test of the total also guards the division below.
    if (!running_ || total <= 0)
        return;
    computed_ = computed_ || done >= total;
    // Integer division rounds down, so 199 of 200 gives 99 and the bar is full only when the
    // counts are. A result outside 0 to 100 leaves the bar where it was, while the counts in its
    // text still change.
    const qint64 percent = done * 100 / total;
    if (percent >= 0 && percent <= 100)
        executionBar_->setValue(int(percent));
    // The bar fills in %p itself; the counts go in plain decimal.
    executionBar_->setFormat(tr("%p% · %1/%2").arg(QString::number(done), QString::number(total)));
    setLocalEngineCell(DetailsColumn, activity);
    runPairs_->item(0, ElapsedColumn)->setText(elapsedSeconds(0));
}

void RunMonitorDock::endRun(const QString& status, const QString& message) {
    if (!running_)
        return;
    running_ = false;
    // Stopped first, as a later tick would replace the final time, which has one decimal, with
    // whole seconds.
    elapsedTicker_->stop();
    // A run that ends during preparation would otherwise leave the busy indicator moving.
    preparationBar_->setRange(0, 100);
    runPairs_->item(0, RunStatusColumn)->setText(status);
    runPairs_->item(0, ElapsedColumn)->setText(elapsedSeconds(1));
    // Other endings leave the bars' values where the run stopped, so its progress stays readable.
    if (status == tr("Completed")) {
        for (QProgressBar* bar : {preparationBar_, executionBar_}) {
            bar->setValue(100);
            bar->setFormat(tr("Complete"));
        }
    }
    setLocalEngineCell(MachineStatusColumn, tr("Idle"));
    setLocalEngineCell(DetailsColumn, tr("Local engine · last run %1").arg(status.toLower()));
    cancelButton_->setEnabled(false);
    statusLabel_->setText(message);
}

void RunMonitorDock::setGridMachines(const QList<QString>& machines, const QList<QString>& workers,
                                     const QList<QString>& details, const QList<QString>& states,
                                     const QList<int>& cores) {
    gridMachines_ = true;
    machines_->removeRows(0, machines_->rowCount());
    // The machine names set the number of rows. Shorter lists are padded: with 3 machines and 2
    // core counts, the third count becomes 0 and shows as a dash, and missing texts stay empty.
    for (qsizetype i = 0; i < machines.size(); ++i) {
        const int coreCount = cores.value(i, 0);
        QList<QStandardItem*> row =
            rowOf({machines[i], workers.value(i), details.value(i), states.value(i)});
        row << numberItem(coreCount >= 1 ? QString::number(coreCount) : kDash);
        // A narrow dock cuts the detail; its whole text stays at hand.
        row[DetailsColumn]->setToolTip(plainToolTip(details.value(i)));
        if (states.value(i) == QLatin1String("Failed"))
            row[MachineStatusColumn]->setForeground(QColor(0xc0, 0x39, 0x2b));
        machines_->appendRow(row);
    }
}

void RunMonitorDock::setPhaseProgress(int preparationPercent, int executionPercent) {
    setPercent(preparationBar_, preparationPercent);
    setPercent(executionBar_, executionPercent);
}

void RunMonitorDock::requestCancel() {
    // One request per run: the flag holds until the next beginRun, so repeated calls emit nothing.
    if (!running_ || cancelRequested_)
        return;
    cancelRequested_ = true;
    cancelButton_->setEnabled(false);
    statusLabel_->setText(computed_ ? tr("Too late to cancel: every pair has been computed, and "
                                         "the results are being written.")
                                    : tr("Cancelling: the run stops before its next pair…"));
    // Emitted even when it is too late, as only the message differs. It comes last so that a
    // receiver ending the run at once through endRun has its final message kept.
    emit cancelRequested();
}

void RunMonitorDock::clearRuns() {
    // The row of a running run is still written to by the timer and the progress reports, so the
    // list stays as it is until the run ends.
    if (running_)
        return;
    runPairs_->removeRows(0, runPairs_->rowCount());
    setPhaseProgress(-1, -1);
    showLocalEngine();
}

} // namespace kivo::studio
