#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace kivo::studio {

// Edits the studio's user settings (default project location, reopening the last project,
// editor font size, the log view's minimum level) and offers two commands that act at once:
// clearing the recent projects and resetting the window layout. Settings are written only on
// OK, all through AppSettings; the dialog keeps no copy of them.
class OptionsDialog : public QDialog {
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);

    void accept() override;

signals:
    // The window layout should go back to its default; the dialog stays open.
    void layoutResetRequested();

private:
    void browseLocation();

    QLineEdit* locationEdit_ = nullptr;
    QCheckBox* reopenBox_ = nullptr;
    QSpinBox* fontSizeBox_ = nullptr;
    QComboBox* logLevelBox_ = nullptr;
};

} // namespace kivo::studio
