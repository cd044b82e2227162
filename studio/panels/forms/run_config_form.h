#pragma once

#include "studio/panels/forms/object_form_dialog.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QJsonArray;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace kivo::studio {

// The form of a run configuration: the run's parameters, its testing points, where its results
// go and how it runs (on this machine or on a grid). Every other key, at the top level and
// inside "results" and "runtime", stays as it was; "comorbidity" and "targets" are replaced
// whole.
class RunConfigForm final : public ObjectFormDialog {
public:
    using ObjectFormDialog::ObjectFormDialog;

protected:
    void buildForm() override;
    QString writeTo(QJsonObject& target) override;

private:
    enum TestingPointColumn { LabelColumn, MeasureColumn, ValueColumn };

    void buildParametersTab();
    void buildTestingPointsTab();
    void buildResultsTab();
    void buildRuntimeTab();
    // A measure box for the row: policy year (0) or attained age at the end of the year (1).
    void putMeasureBox(int row, int measure);
    // The testing points of the rows in order, or the message of the first row that is none.
    QString readTargets(QJsonArray& targets) const;
    // Writes "runtime" after checking the grid addresses; the message of a failed check.
    QString writeRuntime(QJsonObject& target) const;

    QCheckBox* stochastic_ = nullptr;
    QCheckBox* dynamic_ = nullptr;
    QCheckBox* solvePremiums_ = nullptr;
    QDateEdit* startDate_ = nullptr;
    QSpinBox* trials_ = nullptr;
    QSpinBox* projectionYears_ = nullptr;
    QSpinBox* comorbiditySeed_ = nullptr;
    QSpinBox* batchSize_ = nullptr;
    QSpinBox* threads_ = nullptr;
    QSpinBox* maxErrors_ = nullptr;
    QDoubleSpinBox* confidence_ = nullptr;
    QDoubleSpinBox* maxPremium_ = nullptr;
    QDoubleSpinBox* logSd_ = nullptr;
    QTableWidget* testingPoints_ = nullptr;
    QLineEdit* machines_ = nullptr;
    QLineEdit* registry_ = nullptr;
    QCheckBox* tls_ = nullptr;
    QCheckBox* chunks_ = nullptr;
    QSpinBox* pairsPerTask_ = nullptr;
    QComboBox* destination_ = nullptr;
    QComboBox* source_ = nullptr;
    QComboBox* outputSet_ = nullptr;
    QComboBox* method_ = nullptr;
    QComboBox* splitOuterBy_ = nullptr;
};

} // namespace kivo::studio
