#pragma once

#include "studio/editors/document_editor.h"

#include "pipelines/pipeline_report.h"

#include <cstdint>

class QLabel;
class QTableWidget;

namespace kivo::studio {

// The read-only tab of one pipeline run's control report: who ran what from which source,
// whether the model point file was written, the reconciliation of input against output,
// excluded and rejected rows and amounts, each step's row counts, and the rows by exclusion
// reason and by rejection rule. GUI thread.
class PipelineReportView : public DocumentEditor {
    Q_OBJECT

public:
    // The most lines of the header shown at once; it scrolls beyond them.
    static constexpr int kHeaderLines = 6;
    // The most steps, reconciliation lines, reasons and rules that are read and shown; a last
    // row of each table counts those left out, so that a report of millions of rows costs what
    // it shows.
    static constexpr int kShownRows = 1000;

    // A "control_report.json" directly inside a run folder (its name holds '_') of a folder
    // named "pipelines"; nothing is read from disk.
    static bool handles(const QString& path);

    PipelineReportView(const QString& reportPath, QWidget* parent);

    bool canSave() const override;
    QString statusText() const override;

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

private:
    void fillReconciliation(std::int64_t leftOut);
    void fillSteps(std::int64_t leftOut);
    void fillReasons(std::int64_t reasonsLeftOut, std::int64_t rulesLeftOut);

    storage::PipelineReport report_;
    QLabel* header_;
    QTableWidget* reconciliation_;
    QTableWidget* steps_;
    QTableWidget* reasons_;
};

} // namespace kivo::studio
