/*
 * Prompts for one name and keeps OK disabled while the name breaks a rule or is already taken.
 * Each text change runs validate, which trims the text through name, asks ruleMessage first and
 * existenceMessage second, and turns the first message found into the red label and the state of
 * the OK button. ask wraps this in a modal call that returns plain text. The folder, suffix and
 * initial text are fixed at construction and matter only to the dialog's labels and the existence
 * test.
 */
#include "studio/panels/dialogs/name_dialog.h"

#include "core/object_templates.h"
#include "studio/plain_text.h"
#include "studio/secondary_text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

// A free function has no tr of its own, so the messages borrow NameDialog's translation context.
QString folderNameMessage(const QString& name) {
    if (name.isEmpty())
        return NameDialog::tr("Name is required.");
    // "." and ".." name the folder itself or climb out of it: refused like a separator.
    if (name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..")
        return NameDialog::tr("Name cannot contain path separators.");
    QString message;
    // The loop does not stop at a hit, so the refused character latest in this list is the one
    // reported: "a<b*" names '*', not '<'.
    for (const QChar c : QStringView(u"<>:\"|?*")) {
        if (name.contains(c))
            message = NameDialog::tr("Name cannot contain '%1'.").arg(c);
    }
    return message;
}

} // namespace

NameDialog::NameDialog(Mode mode, const QString& title, const QString& prompt,
                       const QString& initialText, QString folder, QString suffix, QWidget* parent)
    : QDialog(parent), mode_(mode), folder_(std::move(folder)), suffix_(std::move(suffix)),
      initialText_(initialText) {
    setWindowTitle(title);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

    // The prompt, the folder and the messages quote names found on disk.
    auto* promptLabel = new QLabel(prompt, this);
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setWordWrap(true);
    layout->addWidget(promptLabel);

    nameEdit_ = new QLineEdit(initialText, this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    nameEdit_->selectAll();
    layout->addWidget(nameEdit_);

    if (!folder_.isEmpty()) {
        // A folder deep enough would widen the dialog past the screen: its path is fitted, the
        // line's own words stay whole.
        auto* folderLabel =
            new QLabel(tr("In: %1").arg(fittedText(QDir::toNativeSeparators(folder_))), this);
        folderLabel->setTextFormat(Qt::PlainText);
        folderLabel->setWordWrap(true);
        showAsSecondaryText(folderLabel);
        layout->addWidget(folderLabel);
    }

    messageLabel_ = new QLabel(this);
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->setStyleSheet(QStringLiteral("color: #c62828;"));
    layout->addWidget(messageLabel_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);

    // Connected last because validate uses the message label and the button box, which must exist
    // by then. The initial text was set before this connection, hence the direct call that
    // follows.
    connect(nameEdit_, &QLineEdit::textChanged, this, &NameDialog::validate);
    validate();
}

QString NameDialog::name() const {
    return nameEdit_->text().trimmed();
}

// Expects a trimmed name: " .." with its leading blank would not match the ".." test. File mode
// shares the folder rules.
QString NameDialog::ruleMessage(Mode mode, const QString& name) {
    return mode == Mode::Object ? ObjectTemplates::validateObjectName(name)
                                : folderNameMessage(name);
}

// An unchanged name is let through because in a rename its own entry is the one on disk. The
// suffix counts in the test: name "Base" with suffix ".txt" looks for "Base.txt", so a folder
// called "Base" does not clash.
QString NameDialog::existenceMessage(const QString& name) const {
    if (folder_.isEmpty() || name == initialText_)
        return {};
    const QString fileName = name + suffix_;
    return QFileInfo::exists(QDir(folder_).filePath(fileName))
               ? tr("%1 already exists here.").arg(fittedText(fileName))
               : QString();
}

// The disk is looked at only once the name passes its rule, so a name with separators is never
// tested as a path. An empty name shows no message, yet the button follows the message itself and
// not the label.
void NameDialog::validate() {
    const QString trimmed = name();
    QString message = ruleMessage(mode_, trimmed);
    if (message.isEmpty())
        message = existenceMessage(trimmed);
    // A fresh prompt opens without a complaint.
    messageLabel_->setText(trimmed.isEmpty() ? QString() : message);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(message.isEmpty());
}

// An empty result means the prompt was cancelled, so callers must test for it before they create
// or rename anything.
QString NameDialog::ask(QWidget* parent, Mode mode, const QString& title, const QString& prompt,
                        const QString& initialText, const QString& folder, const QString& suffix) {
    NameDialog dialog(mode, title, prompt, initialText, folder, suffix, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.name() : QString();
}

} // namespace kivo::studio
