/*
 * Loads the results folder of a study and shows it as a header, a summary table, two charts and a
 * table of policies. loadFromDisk drives the whole page: it replaces result_, then refills the
 * header, the summary and the batch box, rebuilds the charts and finally reads the policies from
 * their own file. The charts draw on result_ and the band chart also on the batch box, so those
 * must be filled first. A later change of batch, or between fund and margin, redraws only the band
 * chart from memory.
 */
#include "studio/editors/results/results_view.h"

#include "studio/editors/results/band_extent.h"
#include "studio/editors/table_rows.h"
#include "studio/editors/tables/csv_table_model.h"
#include "studio/icons.h"

#include "analysis/adequacy_study.h"
#include "core/csv_document.h"
#include "core/file_io.h"
#include "studio/plain_text.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kivo::studio {

namespace {

// The sign is put before the dollar sign and the amount printed without it, so -1234.4 reads
// -$1,234 in an English locale.
QString money(const QLocale& locale, double amount) {
    return (amount < 0 ? QStringLiteral("-$") : QStringLiteral("$")) +
           locale.toString(std::abs(amount), 'f', 0);
}

// Takes a fraction, not a percentage: 0.954 becomes 95.4%. NaN and infinity have no meaningful
// percentage and show as n/a.
QString percentage(const QLocale& locale, double fraction) {
    if (!std::isfinite(fraction))
        return QStringLiteral("n/a");
    return locale.toString(fraction * 100.0, 'f', 1) + u'%';
}

} // namespace

// Rounds to a whole number without locale formatting, and leaves the percent sign to the caller:
// 0.95 gives 95. The in-force chart uses it too, so its confidence label matches the header.
QString ResultsView::wholePercent(double fraction) {
    return QString::number(fraction * 100.0, 'f', 0);
}

ResultsView::ResultsView(const QString& resultsFolder, QWidget* parent)
    : DocumentEditor(resultsFolder, ObjectKind::RunResults, parent) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);

    header_ = new QLabel(content);
    header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header_->setWordWrap(true);
    layout->addWidget(header_, 0);

    tabs_ = new QTabWidget(content);
    tabs_->setObjectName(QStringLiteral("resultsTabs"));
    layout->addWidget(tabs_, 1);

    summaryTable_ = new QTableWidget(tabs_);
    summaryTable_->setObjectName(QStringLiteral("resultsTable"));
    summaryTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    summaryTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    summaryTable_->setAlternatingRowColors(true);
    summaryTable_->verticalHeader()->hide();
    tabs_->addTab(summaryTable_, icons::action(icons::Action::Summary), tr("Summary"));

    auto* bandPage = new QWidget(tabs_);
    auto* bandLayout = new QVBoxLayout(bandPage);
    auto* choiceRow = new QHBoxLayout;
    choiceRow->addWidget(new QLabel(tr("Batch:"), bandPage));
    batchBox_ = new QComboBox(bandPage);
    batchBox_->setObjectName(QStringLiteral("bandGroup"));
    batchBox_->setMinimumContentsLength(28);
    choiceRow->addWidget(batchBox_);
    choiceRow->addSpacing(16);
    fundChoice_ = new QRadioButton(tr("Policy fund (sustainability)"), bandPage);
    // Checked before the signals are connected below, so no chart is built while the page is still
    // under construction.
    fundChoice_->setChecked(true);
    marginChoice_ = new QRadioButton(tr("Mortality margin (insurer solvency)"), bandPage);
    choiceRow->addWidget(fundChoice_);
    choiceRow->addWidget(marginChoice_);
    choiceRow->addStretch();
    bandLayout->addLayout(choiceRow);
    bandChartArea_ = new QVBoxLayout;
    bandLayout->addLayout(bandChartArea_, 1);
    tabs_->addTab(bandPage, icons::action(icons::Action::Chart), tr("Solvency Bands"));

    auto* inForcePage = new QWidget(tabs_);
    inForceChartArea_ = new QVBoxLayout(inForcePage);
    tabs_->addTab(inForcePage, icons::action(icons::Action::RunMonitor), tr("In-Force"));

    policiesView_ = new QTableView(tabs_);
    policiesView_->setObjectName(QStringLiteral("policyResults"));
    policiesView_->setAlternatingRowColors(true);
    policiesView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    policiesView_->setSortingEnabled(false);
    // The model starts without a document; loadPolicies supplies one at each load that finds a
    // readable file.
    policiesModel_ = new CsvTableModel(this);
    policiesView_->setModel(policiesModel_);
    tabs_->addTab(policiesView_, icons::action(icons::Action::Table), tr("Policies"));

    setContentWidget(content);
    connect(batchBox_, &QComboBox::currentIndexChanged, this, &ResultsView::rebuildBandChart);
    // The two radio buttons share a parent and so exclude each other, which means that each switch
    // toggles this one. Connecting the margin button as well would rebuild the chart twice per
    // switch.
    connect(fundChoice_, &QRadioButton::toggled, this, &ResultsView::rebuildBandChart);
}

bool ResultsView::canSave() const {
    return false;
}

QString ResultsView::statusText() const {
    return tr("%n policy result(s)", nullptr, int(result_.rows.size())) + QStringLiteral(" · ") +
           tr("%n batch(es)", nullptr, int(result_.aggregates.size()));
}

// Checking this button unchecks the fund button, and that button's toggled signal redraws the
// chart. If the margin band is already showing, nothing happens.
void ResultsView::showMarginBand() {
    marginChoice_->setChecked(true);
}

QString ResultsView::loadFromDisk() {
    Outcome<analysis::StudyResult> read = analysis::AdequacyStudy::readSummary(filePath());
    // Nothing has been changed at this point, so after a failed reload the page still shows the
    // earlier results.
    if (!read.ok())
        return failureText(read.error);
    result_ = std::move(*read);

    // Each text from the results files goes into its place in one step, so a "%1" inside a
    // run id or a label stays as written.
    header_->setText(
        tr("<b>%1</b><br>Premium adequacy &amp; mortality resilience · %2 policy×scenario "
           "results · confidence %3% · comorbidity σ %4 · run %5 UTC · %6 s%7")
            .arg(htmlQuoted(result_.runId), QString::number(result_.rows.size()),
                 wholePercent(result_.confidence),
                 QString::number(result_.comorbidityLogSd, 'g', 3),
                 result_.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 QString::number(result_.startedUtc.secsTo(result_.finishedUtc)),
                 result_.cancelled ? QStringLiteral(" · <b>cancelled</b>") : QString()));

    fillSummary();
    {
        // Clearing and refilling the box moves its current index, and each move would rebuild the
        // band chart from a half-filled box. With the signals blocked, the chart is rebuilt once,
        // by the direct call below. The first item added becomes the current one, so a reload goes
        // back to the first batch.
        const QSignalBlocker blocker(batchBox_);
        batchBox_->clear();
        for (const analysis::StudyAggregate& aggregate : result_.aggregates) {
            // Items are added in the order of the aggregates, because rebuildBandChart uses the
            // box's index as an index into them.
            batchBox_->addItem(
                aggregate.spCode ? QStringLiteral("%1 · SPCODE %2")
                                       .arg(aggregate.scenario, QString::number(*aggregate.spCode))
                                 : QStringLiteral("%1 · Total").arg(aggregate.scenario));
        }
    }
    rebuildBandChart();
    rebuildInForceChart();
    loadPolicies();
    return {};
}

QString ResultsView::saveToDisk() {
    return failureText(tr("Results are read-only."));
}

// The number of columns depends on the study: five fixed ones, one per target, two on the benefit,
// one for the shortfall if premiums were solved, and two bands. Three targets with solved premiums
// make 5 + 3 + 2 + 1 + 2 = 13. The cells of each row must be appended in the same order as these
// headers.
void ResultsView::fillSummary() {
    const QLocale locale;
    QStringList headers{tr("Scenario"), tr("Batch"), tr("Policies"), tr("Sum assured"),
                        tr("Annual premium")};
    for (const analysis::StudyTarget& target : result_.targets)
        headers.append(tr("P(in force) %1").arg(target.label));
    headers.append(tr("P(benefit paid)"));
    headers.append(tr("Expected benefit collected"));
    // The row loop below tests the same flag; if the two differed, the band cells would sit one
    // column off their headers. The label of the first target is read only when there is one.
    if (result_.solvedPremiums) {
        headers.append(
            tr("Premium shortfall (%1%, %2)")
                .arg(wholePercent(result_.confidence),
                     result_.targets.isEmpty() ? QString() : result_.targets.front().label));
    }
    headers.append(tr("Batch fund P5 / P50 / P95 (year 10)"));
    headers.append(tr("Mortality margin P5 / P50 / P95 (end)"));

    // Clearing drops the old headers along with the cells, since a reload may bring other targets
    // and another number of columns.
    summaryTable_->clear();
    summaryTable_->setColumnCount(int(headers.size()));
    summaryTable_->setHorizontalHeaderLabels(headers);
    summaryTable_->setRowCount(0);

    // The band at a year, read no further than every list of the band reaches.
    const auto bandTriple = [&](const engine::Band& band, std::size_t year) {
        const BandExtent extent = bandExtent(band);
        if (band.p05.empty())
            return QStringLiteral("—");
        // Years count from 1, so year 10 is read at index 9. If the lists share only 7 years, year
        // 7 is shown instead, and the note added below says that the band is incomplete. With no
        // shared year `at` is 0, and a dash replaces the amounts, as index -1 does not exist.
        const std::size_t at = std::min(year, extent.years);
        QString text =
            at == 0 ? QStringLiteral("—")
                    : QStringLiteral("%1 / %2 / %3")
                          .arg(money(locale, band.p05[at - 1]), money(locale, band.p50[at - 1]),
                               money(locale, band.p95[at - 1]));
        if (extent.incomplete())
            text += u' ' + tr("(incomplete band: %1 of %2 years)")
                               .arg(QString::number(extent.years), QString::number(extent.longest));
        return text;
    };

    for (const analysis::StudyAggregate& aggregate : result_.aggregates) {
        QStringList cells{aggregate.scenario,
                          aggregate.spCode ? tr("SPCODE %1").arg(*aggregate.spCode) : tr("Total"),
                          locale.toString(aggregate.policies, 'f', 0),
                          money(locale, aggregate.faceAmount),
                          money(locale, aggregate.annualPremium)};
        // The headers were made from result_.targets, so these values line up only if there is one
        // per target, in the same order.
        for (const double probability : aggregate.targetProbability)
            cells.append(percentage(locale, probability));
        cells.append(percentage(locale, aggregate.probabilityBenefitPaid));
        cells.append(money(locale, aggregate.expectedBenefitCollected));
        if (result_.solvedPremiums)
            cells.append(money(locale, aggregate.premiumShortfall));
        cells.append(bandTriple(aggregate.fundBand, 10));
        // Passing the length of p05 asks for the final year; bandTriple lowers it when another
        // list of the band is shorter.
        cells.append(bandTriple(aggregate.marginBand, aggregate.marginBand.p05.size()));

        const QList<QTableWidgetItem*> items = appendTableRow(*summaryTable_, cells, 2);
        // A row without an SPCODE is the total of its scenario and is set in bold to stand apart
        // from the batches.
        if (!aggregate.spCode) {
            for (QTableWidgetItem* item : items) {
                QFont font = item->font();
                font.setWeight(QFont::Bold);
                item->setFont(font);
            }
        }
    }
    summaryTable_->resizeColumnsToContents();
}

void ResultsView::loadPolicies() {
    const Outcome<QByteArray> bytes = io::readFile(
        QDir(filePath()).filePath(QStringLiteral("policy_results.csv")), kPolicyResultsLimit);
    // The policies are an addition to the summary: if their file cannot be read or parsed, the
    // function just returns and the load still counts as a success.
    if (!bytes.ok())
        return;
    Outcome<CsvDocument> table = CsvDocument::parse(*bytes, {QChar(), true});
    if (!table.ok())
        return;
    policiesModel_->setDocument(std::move(*table));
    policiesView_->resizeColumnsToContents();
}

} // namespace kivo::studio
