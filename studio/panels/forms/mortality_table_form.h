#pragma once

#include "studio/panels/forms/object_form_dialog.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace kivo::studio {

// The form of a mortality table definition: its basis (structure, select period, age basis,
// rate unit, sex, smoker status, risk class, source) and its rate payload file, with a line
// telling how many rates the stored payload holds. Only these top-level keys are written.
class MortalityTableForm final : public ObjectFormDialog {
public:
    using ObjectFormDialog::ObjectFormDialog;

protected:
    void buildForm() override;
    QString writeTo(QJsonObject& target) override;

private:
    // The rate count and columns of the payload as stored when the form was opened.
    QString payloadInformation() const;

    QComboBox* structure_ = nullptr;
    QComboBox* ageBasis_ = nullptr;
    QComboBox* rateUnit_ = nullptr;
    QComboBox* sex_ = nullptr;
    QComboBox* smoker_ = nullptr;
    QComboBox* riskClass_ = nullptr;
    QSpinBox* selectPeriod_ = nullptr;
    QLineEdit* source_ = nullptr;
    QLineEdit* payload_ = nullptr;
};

} // namespace kivo::studio
