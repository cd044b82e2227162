#pragma once

#include <QDialog>
#include <QString>

class QComboBox;

namespace kivo::studio {

class ProjectSession;

// Asks which run plan and which run configuration of the open project a study run uses, and
// remembers the last choice per project in the user's settings. The lists are a snapshot of
// the session's latest scan, taken when the dialog is built.
class RunDialog : public QDialog {
    Q_OBJECT

public:
    // `runPlan` is the plan to preselect, or empty for the remembered one.
    RunDialog(const ProjectSession* session, const QString& runPlan, QWidget* parent = nullptr);

    // Both lists hold at least one entry.
    bool hasChoices() const;
    QString runPlan() const;
    QString runConfig() const;

    // The settings key prefix of a project's remembered choice: "run/last/" and the project
    // root's stable hash in lower-case hexadecimal without padding.
    static QString settingsPrefix(const QString& projectRoot);

private:
    void storeChoiceAndAccept();

    QString prefix_;
    QComboBox* planBox_ = nullptr;
    QComboBox* configBox_ = nullptr;
};

} // namespace kivo::studio
