// The two charts of the results view, rebuilt whole from the loaded result.
#include "studio/editors/results/results_view.h"

#include "studio/editors/results/band_extent.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLineSeries>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace kivo::studio {

namespace {

// Deletes the chart view an area holds, with its chart, axes and series.
void emptyChartArea(QVBoxLayout* area) {
    // takeAt hands over the layout item, and deleting the item does not delete its widget, so both
    // are deleted here. The widget goes first because it is reached through the item.
    while (QLayoutItem* item = area->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The view takes ownership of the chart, and the layout places the view under the page's widget,
// so deleting the view later frees everything drawn in it.
void showChart(QVBoxLayout* area, QChart* chart, const QString& objectName) {
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* view = new QChartView(chart);
    view->setObjectName(objectName);
    view->setRenderHint(QPainter::Antialiasing);
    area->addWidget(view);
}

// The axis is handed to the chart at once, which then owns it. This must happen before a series is
// attached to the axis.
QValueAxis* addAxis(QChart* chart, const QString& title, const QString& labelFormat,
                    Qt::Alignment alignment) {
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setLabelFormat(labelFormat);
    chart->addAxis(axis, alignment);
    return axis;
}

// The "Projection year" axis from year 1 to `years`. Its ticks, and with them the "%d" labels,
// fall on whole years: on the multiples of 1, 2 or 5 years, or of ten times these, the first
// that leaves at most ten steps. Qt's default of five evenly spread ticks would put them on
// fractional years that the labels round down.
void showYears(QValueAxis* axis, std::size_t years) {
    constexpr double kMostSteps = 10;
    const double span = double(years) - 1.0;
    double step = 1;
    // A span of 10 years or less skips the loop and keeps step 1. For 35 years the span is 34:
    // steps 1 and 2 leave 34 and 17 intervals, and step 5 leaves 6.8, so it is taken. For 121
    // years the first decade fails, 10 leaves 12 intervals and 20 leaves 6. The inner break ends
    // only the loop over multiples; the outer condition then stops as well.
    for (double decade = 1; span / step > kMostSteps; decade *= 10) {
        for (const double multiple : {1.0, 2.0, 5.0}) {
            step = multiple * decade;
            if (span / step <= kMostSteps)
                break;
        }
    }
    axis->setRange(1, double(years));
    axis->setTickType(QValueAxis::TicksDynamic);
    // Counting from 0 rather than from the axis start of 1 puts ticks at 5, 10 and 15 instead of
    // 6, 11 and 16.
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
}

// Qt attaches an axis only to a series in the same chart, so addSeries comes first and both axes
// must already have been added.
void attach(QChart* chart, QAbstractSeries* series, QValueAxis* x, QValueAxis* y) {
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

// A line of (year, value) for the years 1 to `years`, owned by `parent`.
QLineSeries* yearLine(const std::vector<double>& values, std::size_t years, QObject* parent) {
    // Year 1 is values[0]. There is no length check here, so the caller must keep `years` within
    // the length of `values`.
    auto* line = new QLineSeries(parent);
    for (std::size_t year = 1; year <= years; ++year)
        line->append(double(year), values[year - 1]);
    return line;
}

} // namespace

// Runs after each load and whenever the batch or the fund and margin choice changes. It draws from
// result_ alone and reads nothing from disk.
void ResultsView::rebuildBandChart() {
    emptyChartArea(bandChartArea_);
    const int index = batchBox_->currentIndex();
    // Results without batches leave the box empty with an index of -1; the chart area then stays
    // empty too.
    if (index < 0 || index >= result_.aggregates.size())
        return;

    const bool fund = fundChoice_->isChecked();
    auto* chart = new QChart;
    chart->setTitle(
        fund ? tr("Batch cohort fund (accounts × survivors) — percentile band across trials")
             : tr("Cumulative mortality margin (charges − experience claims) — percentile band"));
    const analysis::StudyAggregate& aggregate = result_.aggregates[index];
    const engine::Band& band = fund ? aggregate.fundBand : aggregate.marginBand;
    // Only the years every list holds are drawn, so a shortened list is never read past.
    const BandExtent extent = bandExtent(band);
    const std::size_t years = extent.years;

    if (years == 0) {
        chart->setTitle(tr("No band data in these results."));
    } else {
        QValueAxis* x =
            addAxis(chart, tr("Projection year"), QStringLiteral("%d"), Qt::AlignBottom);
        showYears(x, years);
        QValueAxis* y = addAxis(chart, fund ? tr("Fund ($)") : tr("Margin ($)"),
                                QStringLiteral("%.4g"), Qt::AlignLeft);

        const QColor base = fund ? QColor(0x1e, 0x88, 0xe5) : QColor(0x8e, 0x24, 0xaa);
        const struct {
            QString name;
            const std::vector<double>& upper;
            const std::vector<double>& lower;
            int alpha;
        } areas[] = {{tr("5th–95th percentile"), band.p95, band.p05, 55},
                     {tr("25th–75th percentile"), band.p75, band.p25, 110}};
        // Drawing order matters: the wide, pale 5–95 area goes in first, the narrower and denser
        // 25–75 area over it, and the median line last.
        for (const auto& spec : areas) {
            auto* area = new QAreaSeries;
            // A QAreaSeries does not own its edge lines, so they are made its children and are
            // deleted with it.
            area->setUpperSeries(yearLine(spec.upper, years, area));
            area->setLowerSeries(yearLine(spec.lower, years, area));
            area->setName(spec.name);
            QColor fill = base;
            fill.setAlpha(spec.alpha);
            area->setBrush(QBrush(fill, Qt::SolidPattern));
            area->setPen(Qt::NoPen);
            attach(chart, area, x, y);
        }
        // It needs no parent, because the chart takes ownership when the series is added in
        // attach.
        QLineSeries* median = yearLine(band.p50, years, nullptr);
        median->setName(tr("Median"));
        median->setPen(QPen(QBrush(base.darker(130), Qt::SolidPattern), 2.2, Qt::SolidLine,
                            Qt::SquareCap, Qt::BevelJoin));
        attach(chart, median, x, y);

        // NaN compares false either way, so it never moves the range.
        double low = 0.0;
        double high = 0.0;
        // Both bounds start at 0, so the zero line stays in view: values from 50 to 900 give a
        // range from 0, and a band wholly below zero still reaches up to 0.
        for (std::size_t k = 0; k < years; ++k) {
            if (band.p05[k] < low)
                low = band.p05[k];
            if (band.p95[k] > high)
                high = band.p95[k];
        }
        // A band that is 0 throughout would leave a range of no height, so it is drawn from 0 to 1
        // instead.
        y->setRange(low, high > low ? high : low + 1.0);
        y->applyNiceNumbers();
    }
    // Also applies to the chart without data: if one list is empty and the longest has 30 years,
    // the note reads 0 of 30 years.
    if (extent.incomplete()) {
        chart->setTitle(chart->title() + u' ' +
                        tr("(incomplete band: %1 of %2 years)")
                            .arg(QString::number(extent.years), QString::number(extent.longest)));
    }
    showChart(bandChartArea_, chart, QStringLiteral("bandChart"));
}

void ResultsView::rebuildInForceChart() {
    emptyChartArea(inForceChartArea_);
    auto* chart = new QChart;
    chart->setTitle(tr("Probability in force (face-weighted) by scenario"));
    QValueAxis* x = addAxis(chart, tr("Projection year"), QStringLiteral("%d"), Qt::AlignBottom);
    QValueAxis* y = addAxis(chart, tr("In force"), QStringLiteral("%.0f%%"), Qt::AlignLeft);
    y->setRange(0, 100);

    // Starting at 1 keeps the axis and the confidence line usable when there is nothing to draw.
    std::size_t years = 1;
    for (const analysis::StudyAggregate& aggregate : result_.aggregates) {
        // Aggregates with an SPCODE are parts of a scenario; only those without one are drawn,
        // under the scenario's name.
        if (aggregate.spCode)
            continue;
        auto* line = new QLineSeries;
        line->setName(aggregate.scenario);
        // Fractions become percent to fit the 0 to 100 axis, so 0.95 is drawn at 95. Each line
        // keeps its own length, and the axis takes the longest.
        for (std::size_t k = 0; k < aggregate.inForceFraction.size(); ++k)
            line->append(double(k + 1), 100.0 * aggregate.inForceFraction[k]);
        attach(chart, line, x, y);
        years = std::max(years, aggregate.inForceFraction.size());
    }

    const double level = 100.0 * result_.confidence;
    auto* confidence = new QLineSeries;
    confidence->setName(tr("%1% confidence").arg(wholePercent(result_.confidence)));
    // Two points at one height make a level line across the whole axis, which is why this waits
    // until the loop has settled `years`.
    confidence->append(1, level);
    confidence->append(double(years), level);
    confidence->setPen(QPen(QBrush(QColor(0x9e, 0x9e, 0x9e), Qt::SolidPattern), 1.2, Qt::DashLine,
                            Qt::SquareCap, Qt::BevelJoin));
    attach(chart, confidence, x, y);
    // The axis had to exist before the lines could be attached, but its range is known only now.
    showYears(x, years);
    showChart(inForceChartArea_, chart, QStringLiteral("resultsChart"));
}

} // namespace kivo::studio
