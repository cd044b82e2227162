/*
 * Adds a summary strip to the delimited-text editor and teaches it a second file form, in which a
 * table is embedded among other lines. On loading such a file, parseBytes splits it, gives the
 * table to the base class and keeps the side lines; serializeDocument joins the two again. Loads
 * and edits both end in documentChanged, which only starts a timer, and refreshSummary later reads
 * the whole table and fills the label and the breakdown. The kept lines and the model's document
 * must come from the same load.
 */
#include "studio/editors/tables/model_point_editor.h"

#include "studio/editors/table_rows.h"

#include "core/model_point_file.h"
#include "core/model_point_summary.h"
#include "studio/plain_text.h"
#include "studio/secondary_text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>

namespace kivo::studio {

namespace {

QString money(const QLocale& locale, double amount) {
    // Amounts are rounded to whole units, so 1234.56 reads $1,235 in a US English locale.
    return locale.toCurrencyString(amount, QStringLiteral("$"), 0);
}

} // namespace

ModelPointEditor::ModelPointEditor(const QString& path, QWidget* parent)
    : CsvDocumentEditor(path, ObjectKind::ModelPoints, parent) {
    auto* strip = new QWidget(this);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(8, 6, 8, 6);

    summary_ = new QLabel(strip);
    summary_->setObjectName(QStringLiteral("modelPointSummary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setMinimumWidth(280);
    layout->addWidget(summary_, 2);

    spCodes_ = new QTableWidget(0, 6, strip);
    spCodes_->setObjectName(QStringLiteral("spCodeBreakdown"));
    spCodes_->setHorizontalHeaderLabels({tr("SPCODE"), tr("Rows"), tr("Policies"),
                                         tr("Sum assured"), tr("Annual premium"),
                                         tr("Attained ages")});
    spCodes_->verticalHeader()->hide();
    spCodes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns follow their contents, headers included, also while the table is empty: at
    // the default width a header is cut short and the six overflow the strip.
    spCodes_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    spCodes_->horizontalHeader()->setStretchLastSection(true);
    spCodes_->setMaximumHeight(150);
    layout->addWidget(spCodes_, 3);

    // The base constructor has already built the layout and the grid, which this call needs.
    insertAboveGrid(strip);

    // Starting a running timer begins its delay anew, so a burst of edits leads to one summary
    // after the last of them, not one for each.
    summaryTimer_.setSingleShot(true);
    // A coarse timer may fire a little early; the summary comes no sooner than its delay.
    summaryTimer_.setTimerType(Qt::PreciseTimer);
    summaryTimer_.setInterval(kSummaryDelayMs);
    connect(&summaryTimer_, &QTimer::timeout, this, &ModelPointEditor::refreshSummary);
}

bool ModelPointEditor::isRpt() const {
    // The path alone decides, not the content, so parsing, writing and the summary agree on the
    // form as long as the path stays the same.
    return ModelPointFile::formatFor(filePath()) == ModelPointFile::Format::Rpt;
}

QString ModelPointEditor::summaryText() const {
    return summary_->text();
}

Outcome<CsvDocument> ModelPointEditor::parseBytes(const QByteArray& bytes) {
    if (!isRpt())
        return CsvDocumentEditor::parseBytes(bytes);
    std::optional<RptText> text = splitRptText(bytes);
    // Without a header line there is no table to find; the failure reaches loadFromDisk as its
    // message.
    if (!text)
        return fail(tr("No '!' header line found (not a Prophet RPT file?)."));
    Outcome<CsvDocument> table = CsvDocument::parse(text->table, {QChar(u','), true});
    if (table.ok()) {
        // The kept lines are written back as they were read; a file with any byte that is not
        // UTF-8 is shown read-only all the same, as every editor shows such a file.
        table->validUtf8 = table->validUtf8 && text->sideLines.areUtf8();
        // The member is replaced only after the table has parsed. A failed reload thus leaves the
        // old side lines beside the old table, and the two still belong together when written.
        sideLines_ = std::move(text->sideLines);
    }
    return table;
}

QByteArray ModelPointEditor::serializeDocument(const CsvDocument& document) const {
    if (!isRpt())
        return CsvDocumentEditor::serializeDocument(document);
    return joinRptText(document, sideLines_);
}

void ModelPointEditor::documentChanged() {
    summaryTimer_.start();
}

void ModelPointEditor::refreshSummary() {
    // The grid's table is read in place: a copy of a portfolio-sized table would double the
    // memory the editor holds.
    ModelPointSummaryBuilder builder;
    // Points go to the builder one at a time and no list of them is kept. On success the outcome
    // holds the fields found; after a failure, points already added are dropped with the builder.
    const Outcome<QList<MpField>> present = ModelPointFile::readPoints(
        document(), title(), [&](ModelPoint&& point) { builder.add(point); });

    // Old rows go before the outcome is tested, so a failure message does not stand beside figures
    // from an earlier read.
    spCodes_->setRowCount(0);
    if (!present.ok()) {
        // The label reads this text as markup, so the message is quoted; a bare < in it could be
        // taken for a tag.
        summary_->setText(QStringLiteral("<span style='color:#c62828'><b>%1</b><br>%2</span>")
                              .arg(tr("Not usable by studies yet:"), htmlQuoted(present.error)));
        return;
    }

    const QLocale locale;
    const ModelPointSummary summary = builder.summary();
    QStringList missing;
    // The names are listed in the order of allMpFields(), whatever the order of the file's
    // columns.
    for (const MpField field : allMpFields()) {
        if (!present->contains(field))
            missing.append(canonicalName(field));
    }
    const QString missingLine =
        missing.isEmpty()
            ? QString()
            : QStringLiteral("<br>") +
                  secondarySpan(tr("Optional columns not present: %1").arg(missing.join(u", ")),
                                palette());
    // Passing all the texts in one arg() call fills the places in a single pass, so a title
    // containing "%2" is not filled in again. The end of the pattern reads as place 9 followed by
    // place 10, and place 10 is empty when no column is missing.
    summary_->setText(
        tr("<b>%1</b> · %2 format<br>%3 rows · %4 policies<br>Sum assured %5<br>Annual premium "
           "%6<br>Fund value %7<br>Attained ages %8–%9%10")
            .arg(htmlQuoted(title()),
                 isRpt() ? QStringLiteral("Prophet RPT") : QStringLiteral("CSV"),
                 locale.toString(qint64(summary.rows)), locale.toString(summary.policies, 'f', 0),
                 money(locale, summary.sumAssured), money(locale, summary.annualPremium),
                 money(locale, summary.fundValue), QString::number(summary.minAttainedAge),
                 QString::number(summary.maxAttainedAge), missingLine));

    for (const SpCodeSummary& code : summary.bySpCode) {
        // The code is printed without digit grouping and aligned left, as a label: 1200 stays
        // 1200, while the row and policy counts follow the locale. An age range is built as one
        // text, such as 30–65, and is aligned right with the numbers.
        appendTableRow(*spCodes_,
                       {QString::number(code.spCode), locale.toString(qint64(code.rows)),
                        locale.toString(code.policies, 'f', 0), money(locale, code.sumAssured),
                        money(locale, code.annualPremium),
                        QStringLiteral("%1–%2").arg(QString::number(code.minAttainedAge),
                                                    QString::number(code.maxAttainedAge))},
                       1);
    }
}

} // namespace kivo::studio
