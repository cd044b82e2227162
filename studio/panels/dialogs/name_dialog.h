#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace kivo::studio {

// The studio's one prompt for a single name: a new object, folder or library, the new name of
// a rename, the name of a copy. Checks the name as it is typed, by the rules of its mode and
// against what already exists in the target folder, and enables OK only for a sound name.
// It writes nothing; the caller creates, renames or copies.
class NameDialog : public QDialog {
    Q_OBJECT

public:
    enum class Mode {
        Object = 0, // object and library names
        Folder = 1, // folder names
        File = 2,   // plain file names, by the folder rules
    };

    // `folder` is where the name is tested for an existing entry (empty: not tested); `suffix`
    // is appended to the name to form that entry's file name.
    NameDialog(Mode mode, const QString& title, const QString& prompt, const QString& initialText,
               QString folder, QString suffix, QWidget* parent = nullptr);

    void validate();
    // The typed text without blanks at either end.
    QString name() const;

    // Runs the dialog modally; the trimmed name when accepted, an empty text otherwise.
    static QString ask(QWidget* parent, Mode mode, const QString& title, const QString& prompt,
                       const QString& initialText, const QString& folder, const QString& suffix);

    // The rule of the mode that the trimmed name breaks, empty when none (existence aside).
    static QString ruleMessage(Mode mode, const QString& name);

private:
    QString existenceMessage(const QString& name) const;

    Mode mode_;
    QString folder_;
    QString suffix_;
    QString initialText_;
    QLineEdit* nameEdit_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace kivo::studio
