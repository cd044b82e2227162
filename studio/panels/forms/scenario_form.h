#pragma once

#include "studio/panels/forms/object_form_dialog.h"

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QTableWidget;

namespace kivo::studio {

// The form of a scenario: its economic model with the market shocks, and its mortality basis
// with the stresses applied in order. It writes into the "economic" and "mortality" objects
// only; every other key, there and at the top level, stays as it was.
class ScenarioForm final : public ObjectFormDialog {
public:
    using ObjectFormDialog::ObjectFormDialog;

protected:
    void buildForm() override;
    QString writeTo(QJsonObject& target) override;

private:
    void buildEconomicTab(const QJsonObject& economic);
    void buildMortalityTab(const QJsonObject& mortality);
    // Enables the economic fields the chosen model uses.
    void enableModelFields();

    QComboBox* model_ = nullptr;
    QComboBox* returnsTable_ = nullptr;
    QComboBox* historyColumn_ = nullptr;
    QComboBox* baseTable_ = nullptr;
    QComboBox* appliesTo_ = nullptr;
    QDoubleSpinBox* feeSpread_ = nullptr;
    QDoubleSpinBox* constantRate_ = nullptr;
    QSpinBox* seed_ = nullptr;
    QTableWidget* shocks_ = nullptr;
    QTableWidget* stresses_ = nullptr;
};

} // namespace kivo::studio
