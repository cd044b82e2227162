#pragma once

#include "core/project_manifest.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QDateEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kivo::studio {

// Collects what a new project needs before its folder is made: the project's name, the folder
// in which the project folder is made, the project folder's name, and the manifest's currency,
// valuation date and description. It re-checks the whole input on every change and creates
// nothing itself: the caller reads parentDirectory, folderName and manifest when accepted.
class NewProjectDialog : public QDialog {
    Q_OBJECT

public:
    explicit NewProjectDialog(QWidget* parent = nullptr);

    void validate();

    ProjectManifest manifest() const;
    QString parentDirectory() const;
    QString folderName() const;
    // The project folder: the folder name inside the location.
    QString targetPath() const;

    void setProjectName(const QString& name);
    void setParentDirectory(const QString& folder);

private:
    QStringList errors() const;
    void browseLocation();
    void nameChanged(const QString& name);
    void folderEditedByUser(const QString& text);

    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* locationEdit_ = nullptr;
    QLineEdit* folderEdit_ = nullptr;
    QComboBox* currencyBox_ = nullptr;
    QDateEdit* dateEdit_ = nullptr;
    QPlainTextEdit* descriptionEdit_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    // Set once the user types a folder name of their own; the name then stops filling it.
    bool folderEdited_ = false;
};

} // namespace kivo::studio
