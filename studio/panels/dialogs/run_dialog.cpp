/*
 * Lets the user pick the run plan and run configuration for a study and remembers the pair for
 * each project. The constructor fills both boxes from the session's scan result, then preselects
 * the caller's plan or the remembered one, and the remembered configuration. storeChoiceAndAccept
 * saves the pair under the same prefix before closing, after which runPlan and runConfig give the
 * choice. The session is used only during construction and is not kept.
 */
#include "studio/panels/dialogs/run_dialog.h"

#include "core/stable_hash.h"
#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/project_session.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

// Makes the entry of exactly this name current; leaves the current entry when none matches.
void selectExactly(QComboBox* box, const QString& name) {
    // Names that differ only in case are different entries: "Base" does not select "base".
    const int index = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

// The root path is hashed because its slashes would split a settings key into nested groups. The
// number is written in hexadecimal, so a hash of 255 gives "run/last/ff". Changing the hash or the
// path's spelling loses the remembered choice.
QString RunDialog::settingsPrefix(const QString& projectRoot) {
    return QStringLiteral("run/last/") + QString::number(stableHash64(projectRoot), 16);
}

RunDialog::RunDialog(const ProjectSession* session, const QString& runPlan, QWidget* parent)
    : QDialog(parent), prefix_(settingsPrefix(session->root())) {
    setWindowTitle(tr("Run Study"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);

    auto* description = new QLabel(tr("Premium adequacy and mortality-resilience study: every "
                                      "model point of every product in the run plan, under "
                                      "every scenario."),
                                   this);
    description->setWordWrap(true);
    layout->addWidget(description);

    planBox_ = new QComboBox(this);
    configBox_ = new QComboBox(this);
    // One pass fills both boxes in scan order and passes over other kinds. The first item added to
    // an empty box becomes current, and that is the choice left standing when no name below
    // matches.
    for (const IndexedObject& entry : session->scanResult().objects) {
        if (entry.type.kind == ObjectKind::RunPlan)
            planBox_->addItem(icons::forKind(ObjectKind::RunPlan), entry.type.name);
        else if (entry.type.kind == ObjectKind::RunConfig)
            configBox_->addItem(icons::forKind(ObjectKind::RunConfig), entry.type.name);
    }
    auto* form = new QFormLayout;
    form->addRow(tr("Run &plan:"), planBox_);
    form->addRow(tr("Run &configuration:"), configBox_);
    layout->addLayout(form);

    // If the caller names a plan that is not listed, the remembered plan is not tried and the
    // first entry stays current.
    const auto settings = AppSettings::openStore();
    // A plan named by the caller wins outright, even when it is not listed.
    selectExactly(planBox_, runPlan.isEmpty()
                                ? settings->value(prefix_ + QStringLiteral("/plan")).toString()
                                : runPlan);
    selectExactly(configBox_, settings->value(prefix_ + QStringLiteral("/config")).toString());

    auto* message = new QLabel(this);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #c62828;"));
    layout->addWidget(message);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* run = buttons->button(QDialogButtonBox::Ok);
    run->setText(tr("Run"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RunDialog::storeChoiceAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Checked once, since the boxes are not refilled while the dialog is open. Disabling Run also
    // keeps empty names from being stored as the last choice.
    if (!hasChoices()) {
        message->setText(tr("The project needs at least one run plan and one run configuration "
                            "(File ▸ New Object)."));
        run->setEnabled(false);
    }
}

bool RunDialog::hasChoices() const {
    return planBox_->count() > 0 && configBox_->count() > 0;
}

QString RunDialog::runPlan() const {
    return planBox_->currentText();
}

QString RunDialog::runConfig() const {
    return configBox_->currentText();
}

// Only an accepted dialog updates the remembered pair; cancelling keeps the earlier one. The keys
// must match those read in the constructor.
void RunDialog::storeChoiceAndAccept() {
    const auto settings = AppSettings::openStore();
    settings->setValue(prefix_ + QStringLiteral("/plan"), runPlan());
    settings->setValue(prefix_ + QStringLiteral("/config"), runConfig());
    accept();
}

} // namespace kivo::studio
