/*
 * Fills two tabs from two separate sources. The problem list is rebuilt whole from the session
 * when a scan finishes or the project closes, and activating a row emits the path and line kept in
 * its item data. Log rows reach the table through a filter proxy, which takes its settings from
 * the level list and the search field. The constructor builds the widgets first and connects these
 * controls afterwards, so restoring the saved level triggers no handler. Copying maps shown rows
 * back to the log model, while Clear empties that model itself.
 */
#include "studio/panels/docks/output_dock.h"

#include "core/bounded_text.h"
#include "core/problem.h"
#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/log_model.h"
#include "studio/panels/docks/log_filter_proxy.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo::studio {

namespace {

// The order must match the header labels in buildProblemsView, which are assigned by position.
enum ProblemColumn { SeverityColumn, FileColumn, LineColumn, MessageColumn };

// Where a problem row keeps the path as stored and the line as a number.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kLineRole = Qt::UserRole + 2;

QIcon severityIcon(Problem::Severity severity) {
    switch (severity) {
    case Problem::Severity::Error:
        return icons::error();
    case Problem::Severity::Warning:
        return icons::warning();
    case Problem::Severity::Info:
        break;
    }
    return icons::info();
}

// The item comes back without a parent; refreshProblems hands it to the tree, which then owns and
// deletes it.
QTreeWidgetItem* problemItem(const Problem& problem) {
    auto* item = new QTreeWidgetItem;
    item->setIcon(SeverityColumn, severityIcon(problem.severity));
    item->setText(SeverityColumn, displayName(problem.severity));
    item->setText(FileColumn, QDir::toNativeSeparators(problem.path));
    // The cell text has native separators, so the stored form is kept beside it: for a stored
    // "plans/a.json" Windows shows "plans\a.json", yet activation still emits "plans/a.json".
    item->setData(FileColumn, kPathRole, problem.path);
    // Without a line the cell stays blank instead of showing 0; the role below keeps the number
    // for problemActivated either way.
    if (problem.line >= 1)
        item->setText(LineColumn, QString::number(problem.line));
    item->setData(LineColumn, kLineRole, problem.line);
    item->setTextAlignment(LineColumn, Qt::AlignRight | Qt::AlignVCenter);
    // A message may quote a file's value of megabytes; laid out whole it would stall every
    // paint and resize of the tree.
    const QString message = boundedText(problem.message);
    item->setText(MessageColumn, message);
    item->setToolTip(MessageColumn, plainToolTip(message));
    return item;
}

QTreeWidget* buildProblemsView(QWidget* parent) {
    auto* view = new QTreeWidget(parent);
    view->setObjectName(QStringLiteral("problemsView"));
    view->setHeaderLabels({OutputDock::tr("Severity"), OutputDock::tr("File"),
                           OutputDock::tr("Line"), OutputDock::tr("Message")});
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setSortingEnabled(true);
    QHeaderView* header = view->header();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(SeverityColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(FileColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(LineColumn, QHeaderView::ResizeToContents);
    header->resizeSection(FileColumn, 280);
    return view;
}

} // namespace

OutputDock::OutputDock(ProjectSession* session, LogModel* model, QWidget* parent)
    : QDockWidget(tr("Output"), parent), session_(session), model_(model) {
    setObjectName(QStringLiteral("OutputDock"));
    tabs_ = buildTabs();

    connect(problemsView_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        emit problemActivated(item->data(FileColumn, kPathRole).toString(),
                              item->data(LineColumn, kLineRole).toInt());
    });
    connect(levelBox_, &QComboBox::currentIndexChanged, this, [this] {
        AppSettings::setMinimumLogLevel(QtMsgType(levelBox_->currentData().toInt()));
        applyLogFilter();
    });
    connect(searchEdit_, &QLineEdit::textChanged, this, &OutputDock::applyLogFilter);
    // Connected after buildTabs has attached the proxy to the model. Qt calls direct slots in
    // connection order, so the proxy has already taken in the new rows when followNewRows runs.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &OutputDock::followNewRows);
    applyLogFilter();

    setWidget(tabs_);
    connect(session_, &ProjectSession::scanFinished, this, &OutputDock::refreshProblems);
    connect(session_, &ProjectSession::closed, this, &OutputDock::refreshProblems);
    refreshProblems();
}

QTabWidget* OutputDock::buildTabs() {
    auto* tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    // Problems must be added first and Log second: showProblems, showLog and refreshProblems
    // address the tabs by the fixed indexes 0 and 1.
    problemsView_ = buildProblemsView(tabs);
    tabs->addTab(problemsView_, tr("Problems"));

    auto* page = new QWidget(tabs);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 2, 0, 0);
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(4, 0, 4, 0);
    levelBox_ = new QComboBox(page);
    const std::pair<QString, QtMsgType> levels[] = {
        {tr("Debug and above"), QtDebugMsg},
        {tr("Info and above"), QtInfoMsg},
        {tr("Warnings and errors"), QtWarningMsg},
        {tr("Errors only"), QtCriticalMsg},
    };
    // Each entry carries its QtMsgType as data, so the saved setting does not depend on an entry's
    // position in the list.
    for (const auto& [text, type] : levels)
        levelBox_->addItem(text, int(type));
    // findData gives -1 for a saved type without an entry, such as QtFatalMsg; the maximum turns
    // that into 0, "Debug and above", which hides no level.
    levelBox_->setCurrentIndex(
        std::max(0, levelBox_->findData(int(AppSettings::minimumLogLevel()))));
    searchEdit_ = new QLineEdit(page);
    searchEdit_->setPlaceholderText(tr("Search log…"));
    searchEdit_->setClearButtonEnabled(true);
    auto* copyButton = new QPushButton(tr("Copy"), page);
    auto* clearButton = new QPushButton(tr("Clear"), page);
    controls->addWidget(new QLabel(tr("Show:"), page));
    controls->addWidget(levelBox_);
    controls->addWidget(searchEdit_, 1);
    controls->addWidget(copyButton);
    controls->addWidget(clearButton);
    layout->addLayout(controls);

    proxy_ = new LogFilterProxy(this);
    proxy_->setSourceModel(model_);
    logView_ = new QTableView(page);
    logView_->setObjectName(QStringLiteral("logView"));
    logView_->setModel(proxy_);
    logView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    logView_->verticalHeader()->hide();
    logView_->verticalHeader()->setDefaultSectionSize(logView_->fontMetrics().height() + 4);
    // The header has sections only once the model is set, so these calls must stay below setModel.
    for (int column = 0; column < 3; ++column)
        logView_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    logView_->horizontalHeader()->setStretchLastSection(true);
    logView_->setWordWrap(false);
    layout->addWidget(logView_, 1);
    tabs->addTab(page, tr("Log"));

    connect(copyButton, &QPushButton::clicked, this, &OutputDock::copyLog);
    connect(clearButton, &QPushButton::clicked, model_, &LogModel::clear);
    return tabs;
}

void OutputDock::refreshProblems() {
    // With sorting on, the tree would have to keep its order while the rows go in; it is switched
    // off for the refill and the rows are sorted once at the end.
    problemsView_->setSortingEnabled(false);
    problemsView_->clear();
    int errors = 0;
    int warnings = 0;
    QList<QTreeWidgetItem*> items;
    for (const Problem& problem : session_->problems()) {
        items << problemItem(problem);
        errors += problem.severity == Problem::Severity::Error;
        warnings += problem.severity == Problem::Severity::Warning;
    }
    problemsView_->addTopLevelItems(items);
    problemsView_->setSortingEnabled(true);
    problemsView_->sortByColumn(SeverityColumn, Qt::AscendingOrder);

    // Infos are listed but not counted: 2 errors, 3 warnings and 4 infos give "Problems (5)". The
    // tab icon shows the worse of the two counted severities, or nothing.
    const int counted = errors + warnings;
    tabs_->setTabText(0, counted > 0 ? tr("Problems (%1)").arg(counted) : tr("Problems"));
    tabs_->setTabIcon(0, errors > 0 ? icons::error() : warnings > 0 ? icons::warning() : QIcon());
}

void OutputDock::applyLogFilter() {
    // The list holds message types and the filter expects ranks: "Warnings and errors" holds
    // QtWarningMsg, rank 2, so critical (3) and fatal (4) rows pass as well.
    proxy_->setFilter(LogFilterProxy::rank(levelBox_->currentData().toInt()),
                      searchEdit_->text().trimmed());
}

void OutputDock::showProblems() {
    raise();
    tabs_->setCurrentIndex(0);
}

void OutputDock::showLog() {
    raise();
    tabs_->setCurrentIndex(1);
}

void OutputDock::copyLog() {
    // Indexes here belong to the proxy. Without a selection its rows are taken, so entries hidden
    // by the filter are not copied.
    QModelIndexList shown = logView_->selectionModel()->selectedRows();
    if (shown.isEmpty()) {
        for (int row = 0; row < proxy_->rowCount(); ++row)
            shown << proxy_->index(row, 0);
    }
    QList<int> rows;
    rows.reserve(shown.size());
    for (const QModelIndex& index : shown)
        rows << proxy_->mapToSource(index).row();
    // A selection lists rows in the order they were picked; sorting the source row numbers
    // restores the log's order, so picking rows 7, 2, 5 copies 2, 5, 7.
    std::sort(rows.begin(), rows.end());
    QApplication::clipboard()->setText(model_->toPlainText(rows));
}

void OutputDock::followNewRows() {
    // Scrolls on only if the view was at or near the end, so a user reading older entries is not
    // pulled away. With a maximum of 100, a value of 98 follows and 97 stays.
    const QScrollBar* bar = logView_->verticalScrollBar();
    if (bar->value() >= bar->maximum() - 2)
        logView_->scrollToBottom();
}

} // namespace kivo::studio
