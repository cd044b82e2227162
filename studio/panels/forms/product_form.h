#pragma once

#include "studio/panels/forms/object_form_dialog.h"

#include <QList>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;

namespace kivo::studio {

// The form of a product: its library and model point file, its default comorbidity factor and
// pricing deviation, and per-SPCODE overrides of both, with a summary of the chosen model point
// file from which a row for each of its SPCODEs can be added. Every key it does not show
// ("features", "parameters" and any other) stays as it was.
class ProductForm final : public ObjectFormDialog {
public:
    using ObjectFormDialog::ObjectFormDialog;

protected:
    void buildForm() override;
    QString writeTo(QJsonObject& target) override;

private:
    void buildGeneralTab();
    void buildSpCodeTab();
    // Loads the model point file named now and shows its summary; nothing watches the file.
    void refreshSummary();
    // Appends a row for each SPCODE of the model point file that no row names yet.
    void addSpCodesFromModelPoints();

    QComboBox* library_ = nullptr;
    QComboBox* modelPoints_ = nullptr;
    QDoubleSpinBox* factor_ = nullptr;
    QDoubleSpinBox* deviation_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* spCodeDefaults_ = nullptr;
    QList<qint32> spCodes_; // of the model point file, ascending
};

} // namespace kivo::studio
