#pragma once

#include "studio/panels/forms/object_form_dialog.h"

class QListWidget;

namespace kivo::studio {

// The form of a run plan: the products, scenarios and roll-ups it studies, each a check list of
// the project's objects of that kind followed by the stored names whose objects no longer
// exist (drawn in red). Every other key of the plan stays as it was.
class RunPlanForm final : public ObjectFormDialog {
public:
    using ObjectFormDialog::ObjectFormDialog;

protected:
    void buildForm() override;
    QString writeTo(QJsonObject& target) override;

private:
    // Adds the tab of one key's check list.
    QListWidget* checkList(ObjectKind kind, const QString& key, const QString& title);

    QListWidget* products_ = nullptr;
    QListWidget* scenarios_ = nullptr;
    QListWidget* rollups_ = nullptr;
};

} // namespace kivo::studio
