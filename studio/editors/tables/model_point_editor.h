#pragma once

#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/tables/rpt_text.h"

#include <QTimer>

class QLabel;
class QTableWidget;

namespace kivo::studio {

// The editor tab of a model point file: the CSV editor that also reads and writes the RPT
// layout, keeping the lines its grid does not show, with a strip above the grid that says
// whether studies can use the grid's content and, when they can, what it holds in total and
// per SPCODE. The strip follows the grid 250 ms after the last change. GUI thread.
class ModelPointEditor : public CsvDocumentEditor {
    Q_OBJECT

public:
    static constexpr int kSummaryDelayMs = 250;

    ModelPointEditor(const QString& path, QWidget* parent);

    void refreshSummary();
    bool isRpt() const;
    QString summaryText() const;

protected:
    Outcome<CsvDocument> parseBytes(const QByteArray& bytes) override;
    QByteArray serializeDocument(const CsvDocument& document) const override;
    void documentChanged() override;

private:
    QLabel* summary_;
    QTableWidget* spCodes_;
    QTimer summaryTimer_;
    RptSideLines sideLines_; // of the RPT file last read; empty for delimited text
};

} // namespace kivo::studio
