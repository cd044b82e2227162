/*
 * Recognises a pipeline run's control report by its path and shows it as a header above three
 * tables in a splitter. The constructor builds empty widgets; loadFromDisk reads a pruned form of
 * the JSON, keeps a bounded copy in report_ and then calls the fill functions, which draw on
 * report_ and so must run after it is set. The numbers of list entries dropped by the pruned read
 * are passed to them and become closing rows in the tables. The status text comes from the same
 * report_.
 */
#include "studio/editors/results/pipeline_report_view.h"

#include "studio/editors/table_rows.h"

#include "core/pruned_json.h"
#include "pipelines/run/runner_answer.h"
#include "studio/plain_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kivo::studio {

namespace {

// The table starts without rows, since the fill functions add them at each load. The last column
// takes the width that the others leave over.
QTableWidget* makeTable(const QString& objectName, const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(objectName);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Compares the raw measure names of the report, not the translated ones from measureName, so the
// result does not depend on the language.
bool isMoney(const QString& measure) {
    return measure == u"faceAmount" || measure == u"annualPremium";
}

// An unknown measure is shown under its raw name, so its line still appears in the table. The
// translation context is spelled out because a free function has no tr of its own.
QString measureName(const QString& measure) {
    if (measure == u"rows")
        return QCoreApplication::translate("QObject", "Rows");
    if (measure == u"policies")
        return QCoreApplication::translate("QObject", "Policies");
    if (measure == u"faceAmount")
        return QCoreApplication::translate("QObject", "Face amount");
    if (measure == u"annualPremium")
        return QCoreApplication::translate("QObject", "Annual premium");
    return measure;
}

// In an English locale a faceAmount of 1500 becomes $1,500.00, a row count of 12 stays 12 and a
// row count of 12.5 becomes 12.5000.
QString reconciliationNumber(const QLocale& locale, const QString& measure, double value) {
    if (isMoney(measure))
        return u'$' + locale.toString(value, 'f', 2);
    // Subtracting doubles can leave a tiny remainder, so a value within 1e-9 of a whole number
    // counts as whole: 3.0000000001 prints as 3, while 0.25 prints as 0.2500.
    const bool whole = std::abs(value - std::round(value)) <= 1e-9;
    return locale.toString(value, 'f', whole ? 0 : 4);
}

} // namespace

bool PipelineReportView::handles(const QString& path) {
    const QFileInfo file(path);
    // The path is taken apart as text: for x/pipelines/a_1/control_report.json the run folder is
    // a_1 and the parent folder is pipelines.
    const QString runFolder = QFileInfo(file.path()).fileName();
    const QString parentFolder = QFileInfo(QFileInfo(file.path()).path()).fileName();
    return file.fileName() == u"control_report.json" && !runFolder.isEmpty() &&
           runFolder.contains(u'_') && parentFolder == u"pipelines";
}

PipelineReportView::PipelineReportView(const QString& reportPath, QWidget* parent)
    : DocumentEditor(reportPath, ObjectKind::Unknown, parent) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);

    // The header scrolls beyond a few lines, so that a long outcome leaves the tables their
    // room and the window its height.
    auto* headerArea = new QScrollArea(content);
    headerArea->setFrameShape(QFrame::NoFrame);
    // The label follows the width of the area, so its word wrap applies. With the horizontal bar
    // switched off, long text grows downwards and is reached by vertical scrolling.
    headerArea->setWidgetResizable(true);
    headerArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a line spacing of 16 pixels, for example, six lines cap the header at 96 pixels.
    headerArea->setMaximumHeight(headerArea->fontMetrics().lineSpacing() * kHeaderLines);
    header_ = new QLabel(headerArea);
    header_->setObjectName(QStringLiteral("pipelineOutcome"));
    header_->setWordWrap(true);
    header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headerArea->setWidget(header_);
    layout->addWidget(headerArea, 0);

    auto* splitter = new QSplitter(Qt::Vertical, content);
    reconciliation_ = makeTable(QStringLiteral("reconciliationTable"),
                                {tr("Measure"), tr("Input"), tr("Output"), tr("Excluded"),
                                 tr("Rejected"), tr("Difference"), tr("Check")},
                                splitter);
    steps_ = makeTable(QStringLiteral("stepsTable"),
                       {tr("Step"), tr("Rows in"), tr("Rows out"), tr("Excluded"), tr("Rejected")},
                       splitter);
    reasons_ = makeTable(QStringLiteral("reasonsTable"),
                         {tr("Outcome"), tr("Reason / rule"), tr("Rows")}, splitter);
    splitter->addWidget(reconciliation_);
    splitter->addWidget(steps_);
    splitter->addWidget(reasons_);
    layout->addWidget(splitter, 1);

    setContentWidget(content);
}

bool PipelineReportView::canSave() const {
    return false;
}

// A load that fails returns before report_ is replaced, so the status text then keeps the totals
// of the last good load.
QString PipelineReportView::statusText() const {
    const QLocale locale;
    return tr("%L1 in · %L2 out · %L3 excluded · %L4 rejected")
        .arg(locale.toString(qint64(report_.inputTotals.rows)),
             locale.toString(qint64(report_.outputTotals.rows)),
             locale.toString(qint64(report_.excludedTotals.rows)),
             locale.toString(qint64(report_.rejectedTotals.rows)));
}

QString PipelineReportView::loadFromDisk() {
    // The report may come from anywhere: only the first rows of its lists are read, its texts
    // are cut as the runner cuts those it hands back, and the header shows them fitted, so a
    // value of megabytes or a list of millions neither freezes the view nor fills the memory.
    const Outcome<io::PrunedJsonObject> read = io::readPrunedJsonObject(filePath(), kShownRows);
    if (!read.ok())
        return failureText(read.error);
    // The path test in handles looks only at names, so the content has to say what it is too.
    // Returning here leaves report_ and the widgets untouched.
    if (read->object.value(QStringLiteral("kind")).toString() != u"pipelineControlReport")
        return tr("%1 is not a pipeline control report.").arg(QDir::toNativeSeparators(filePath()));
    // Two forms are in use from here on: the header takes its texts from `whole` and shortens them
    // itself, while the tables and the status text read the bounded copy.
    const storage::PipelineReport whole = storage::PipelineReport::fromJson(read->object);
    report_ = storage::boundedReport(whole);
    // The text is fitted first and escaped second, since a cut made after escaping could split an
    // HTML entity.
    const auto quoted = [](const QString& text) { return htmlQuoted(fittedText(text)); };
    header_->setText(
        tr("<b>%1</b> · source %2 (%3) · run %4 UTC<br><span "
           "style='color:%5'><b>%6</b></span> %7")
            .arg(quoted(whole.pipeline), quoted(whole.sourceName), quoted(whole.sourceConnector),
                 report_.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 report_.written ? QStringLiteral("#1f9d6f") : QStringLiteral("#c0392b"),
                 report_.written ? tr("Written") : tr("Not written"), quoted(whole.outcome)));
    // The keys below are the JSON names of the report's lists, so they must match the names used
    // in the file.
    const auto leftOut = [&](const char* key) { return read->leftOut.value(QLatin1String(key)); };
    fillReconciliation(leftOut("reconciliation"));
    fillSteps(leftOut("steps"));
    fillReasons(leftOut("excludedByReason"), leftOut("rejectedByRule"));
    // The widths are worked out from the cells, so this comes after all three tables are filled.
    for (QTableWidget* table : {reconciliation_, steps_, reasons_})
        table->resizeColumnsToContents();
    return {};
}

QString PipelineReportView::saveToDisk() {
    return failureText(tr("Control reports are read-only."));
}

void PipelineReportView::fillReconciliation(std::int64_t leftOut) {
    const QLocale locale;
    // Rows are appended below, so without this a reload would add the new lines after the old
    // ones.
    reconciliation_->setRowCount(0);
    for (const storage::PipelineReport::Reconciliation& line : report_.reconciliation) {
        // The difference is worked out here, while the check mark comes from the report's own
        // `ok`. An input of 1000 with 950 output, 30 excluded and 20 rejected gives 0.
        const double difference = line.input - line.output - line.excluded - line.rejected;
        QStringList cells{measureName(line.measure)};
        for (const double value :
             {line.input, line.output, line.excluded, line.rejected, difference})
            cells.append(reconciliationNumber(locale, line.measure, value));
        cells.append(line.ok ? tr("✔ reconciled") : tr("✘ does not reconcile"));
        const QList<QTableWidgetItem*> items = appendTableRow(*reconciliation_, cells, 1);
        // The check column is text, not a number.
        items.back()->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The same green and red that the header uses for a written and a not written run.
        items.back()->setForeground(line.ok ? QColor(0x1f, 0x9d, 0x6f) : QColor(0xc0, 0x39, 0x2b));
    }
    // With a limit of 1000 shown rows, a list of 1200 lines fills 1000 rows and ends with one that
    // counts the other 200.
    if (leftOut > 0)
        appendLeftOutRow(*reconciliation_,
                         tr("… %Ln more line(s) not shown", nullptr, int(leftOut)));
}

void PipelineReportView::fillSteps(std::int64_t leftOut) {
    const QLocale locale;
    const auto count = [&](std::int64_t value) { return locale.toString(qint64(value)); };
    // Only the Excluded and Rejected columns leave a zero blank, which makes the steps that
    // dropped rows easy to spot; Rows in and Rows out print their zeros.
    const auto countOrBlank = [&](std::int64_t value) {
        return value == 0 ? QString() : count(value);
    };
    steps_->setRowCount(0);
    for (const storage::PipelineReport::Step& step : report_.steps)
        appendTableRow(*steps_,
                       {step.step, count(step.rowsIn), count(step.rowsOut),
                        countOrBlank(step.excluded), countOrBlank(step.rejected)},
                       1);
    if (leftOut > 0)
        appendLeftOutRow(*steps_, tr("… %Ln more step(s) not shown", nullptr, int(leftOut)));
}

void PipelineReportView::fillReasons(std::int64_t reasonsLeftOut, std::int64_t rulesLeftOut) {
    const QLocale locale;
    reasons_->setRowCount(0);
    // Exclusion reasons and rejection rules share one table, so the row for left-out entries
    // closes its own group and not the whole table.
    const auto add = [&](const QString& outcome, const QMap<QString, std::int64_t>& counts,
                         const QString& leftOut) {
        // A QMap is walked in key order, so the rows are sorted by reason or rule name and not by
        // their counts.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            appendTableRow(*reasons_, {outcome, it.key(), locale.toString(qint64(it.value()))}, 2);
        if (!leftOut.isEmpty())
            appendLeftOutRow(*reasons_, leftOut);
    };
    // An empty string tells `add` that nothing was left out and that the group needs no closing
    // row.
    add(tr("Excluded"), report_.excludedByReason,
        reasonsLeftOut > 0 ? tr("… %Ln more reason(s) not shown", nullptr, int(reasonsLeftOut))
                           : QString());
    add(tr("Rejected"), report_.rejectedByRule,
        rulesLeftOut > 0 ? tr("… %Ln more rule(s) not shown", nullptr, int(rulesLeftOut))
                         : QString());
}

} // namespace kivo::studio
