#pragma once

#include "studio/editors/document_editor.h"

#include "analysis/study_result.h"

class QComboBox;
class QLabel;
class QRadioButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QVBoxLayout;

namespace kivo::studio {

class CsvTableModel;

// The read-only tab of one study results folder: a header line and four tabs - the summary
// table, the solvency band chart of one batch, the in-force chart by scenario, and the
// policies' results file as a table. GUI thread.
class ResultsView : public DocumentEditor {
    Q_OBJECT

public:
    // "policy_results.csv" is read whole up to this size.
    static constexpr qint64 kPolicyResultsLimit = 256LL * 1024 * 1024;

    ResultsView(const QString& resultsFolder, QWidget* parent);

    bool canSave() const override;
    QString statusText() const override;

    // Selects the mortality margin band; the band chart follows.
    void showMarginBand();

    QTabWidget* tabs() const { return tabs_; }
    QComboBox* batchBox() const { return batchBox_; }

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

private:
    // A fraction as a whole percentage without the sign: 0.95 gives "95".
    static QString wholePercent(double fraction);

    void fillSummary();
    void loadPolicies();
    void rebuildBandChart();
    void rebuildInForceChart();

    analysis::StudyResult result_;
    QLabel* header_;
    QTabWidget* tabs_;
    QTableWidget* summaryTable_;
    QComboBox* batchBox_;
    QRadioButton* fundChoice_;
    QRadioButton* marginChoice_;
    QVBoxLayout* bandChartArea_;
    QVBoxLayout* inForceChartArea_;
    QTableView* policiesView_;
    CsvTableModel* policiesModel_;
};

} // namespace kivo::studio
