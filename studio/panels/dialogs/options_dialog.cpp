/*
 * Edits the user settings through AppSettings. The constructor loads the current values into the
 * widgets, and accept writes them all back before it closes the dialog, so Cancel leaves them as
 * they were. Two buttons bypass this cycle and act when clicked: one clears the recent projects,
 * the other emits layoutResetRequested for a listener to carry out.
 */
#include "studio/panels/dialogs/options_dialog.h"

#include "studio/app_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kivo::studio {

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Options"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);

    auto* projects = new QGroupBox(tr("Projects"), this);
    auto* projectsForm = new QFormLayout(projects);
    locationEdit_ = new QLineEdit(AppSettings::defaultProjectLocation(), projects);
    auto* browse = new QPushButton(tr("Browse…"), projects);
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(locationEdit_, 1);
    locationRow->addWidget(browse);
    projectsForm->addRow(tr("Default location:"), locationRow);
    reopenBox_ = new QCheckBox(tr("Reopen the last project at startup"), projects);
    reopenBox_->setChecked(AppSettings::reopenLastProject());
    projectsForm->addRow(reopenBox_);
    auto* clearRecent = new QPushButton(tr("Clear Recent Projects"), projects);
    projectsForm->addRow(clearRecent);
    layout->addWidget(projects);

    auto* editor = new QGroupBox(tr("Editor"), this);
    auto* editorForm = new QFormLayout(editor);
    fontSizeBox_ = new QSpinBox(editor);
    // The spin box clamps to this range, so a stored size of 60 is shown as 48, and OK then stores
    // 48.
    fontSizeBox_->setRange(6, 48);
    fontSizeBox_->setSuffix(tr(" pt"));
    fontSizeBox_->setValue(AppSettings::editorFontPointSize());
    editorForm->addRow(tr("Font size:"), fontSizeBox_);
    layout->addWidget(editor);

    auto* logging = new QGroupBox(tr("Logging"), this);
    auto* loggingForm = new QFormLayout(logging);
    logLevelBox_ = new QComboBox(logging);
    // Each item carries its Qt level as data because the list runs by severity while Qt's numbers
    // do not: Info sits at index 1 but has the value 4, and 1 is Qt's value for a warning. Look
    // levels up by data, never by index.
    logLevelBox_->addItem(tr("Debug"), int(QtDebugMsg));
    logLevelBox_->addItem(tr("Info"), int(QtInfoMsg));
    logLevelBox_->addItem(tr("Warning"), int(QtWarningMsg));
    logLevelBox_->addItem(tr("Error"), int(QtCriticalMsg));
    // A stored level that no item carries (fatal) shows the first item.
    logLevelBox_->setCurrentIndex(
        std::max(0, logLevelBox_->findData(int(AppSettings::minimumLogLevel()))));
    loggingForm->addRow(tr("Show messages from:"), logLevelBox_);
    layout->addWidget(logging);

    auto* window = new QGroupBox(tr("Window"), this);
    auto* windowLayout = new QVBoxLayout(window);
    auto* resetLayout = new QPushButton(tr("Reset Window Layout"), window);
    windowLayout->addWidget(resetLayout);
    layout->addWidget(window);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(browse, &QPushButton::clicked, this, &OptionsDialog::browseLocation);
    // Takes effect at once and is not undone by Cancel. The disabled, renamed button is the
    // confirmation the user sees. The captured button is a descendant of the dialog, which is also
    // the connection's context, so the pointer stays valid whenever this runs.
    connect(clearRecent, &QPushButton::clicked, this, [clearRecent] {
        AppSettings::clearRecentProjects();
        clearRecent->setEnabled(false);
        clearRecent->setText(tr("Recent Projects Cleared"));
    });
    // Forwards the click as the dialog's own signal; nothing is reset here.
    connect(resetLayout, &QPushButton::clicked, this, &OptionsDialog::layoutResetRequested);
}

// An empty result means the chooser was cancelled. A chosen folder only changes the field and is
// stored on OK.
void OptionsDialog::browseLocation() {
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Default Project Location"),
                                                             locationEdit_->text());
    if (!chosen.isEmpty())
        locationEdit_->setText(chosen);
}

// The settings are written before the base call, which closes the dialog and emits accepted, so
// code reacting to that reads the new values. A new setting needs its line here as well as its
// loading in the constructor.
void OptionsDialog::accept() {
    AppSettings::setDefaultProjectLocation(locationEdit_->text().trimmed());
    AppSettings::setReopenLastProject(reopenBox_->isChecked());
    AppSettings::setEditorFontPointSize(fontSizeBox_->value());
    // Reads the level from the item's data, the counterpart of the lookup in the constructor.
    AppSettings::setMinimumLogLevel(QtMsgType(logLevelBox_->currentData().toInt()));
    QDialog::accept();
}

} // namespace kivo::studio
