/*
 * Builds the new-project form and re-checks it as a whole on each change. Name edits pass through
 * nameChanged, which also fills in the folder name until the user edits that field; folder edits
 * pass through folderEditedByUser, and the other fields call validate directly. validate takes its
 * findings from errors, which builds a manifest from the fields and looks at the disk, and then
 * sets the summary, the error text and the Create button. The widgets are the only store of the
 * input, so the accessors read them afresh; folderEdited_ is the one piece of state beside them.
 */
#include "studio/panels/dialogs/new_project_dialog.h"

#include "core/project_layout.h"
#include "studio/app_settings.h"
#include "studio/plain_text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

// These are suggestions, not a limit: the currency box is editable, and whether a typed code is
// acceptable is left to the manifest's own validation.
const QStringList kCurrencies = {
    QStringLiteral("USD"), QStringLiteral("CAD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
    QStringLiteral("CHF"), QStringLiteral("JPY"), QStringLiteral("AUD"), QStringLiteral("HKD"),
    QStringLiteral("SGD"), QStringLiteral("TWD"), QStringLiteral("CNY"), QStringLiteral("INR"),
    QStringLiteral("ZAR"), QStringLiteral("BRL"), QStringLiteral("MXN"),
};

// An empty folder holds no entries at all, hidden ones included.
bool isEmptyFolder(const QFileInfo& info) {
    // "." and ".." must be left out of the listing, or no folder would ever count as empty. A
    // plain file fails the isDir test and so is never an empty folder.
    return info.isDir() &&
           QDir(info.filePath())
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

} // namespace

NewProjectDialog::NewProjectDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("New Project"));
    setMinimumWidth(560);
    // A throwaway manifest without a name, used only for its default currency and valuation date.
    const ProjectManifest defaults = ProjectManifest::createDefault(QString());

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("projectName"));
    nameEdit_->setPlaceholderText(tr("e.g. TOLI Portfolio Review 2026"));
    form->addRow(tr("&Name:"), nameEdit_);

    locationEdit_ = new QLineEdit(AppSettings::defaultProjectLocation(), this);
    locationEdit_->setObjectName(QStringLiteral("projectLocation"));
    auto* browse = new QPushButton(tr("Browse…"), this);
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(locationEdit_, 1);
    locationRow->addWidget(browse);
    // The row's field is a layout, so the label needs its buddy set by hand for the mnemonic.
    auto* locationLabel = new QLabel(tr("&Location:"), this);
    locationLabel->setBuddy(locationEdit_);
    form->addRow(locationLabel, locationRow);

    folderEdit_ = new QLineEdit(this);
    folderEdit_->setObjectName(QStringLiteral("projectFolder"));
    form->addRow(tr("&Folder name:"), folderEdit_);

    currencyBox_ = new QComboBox(this);
    currencyBox_->setEditable(true);
    currencyBox_->addItems(kCurrencies);
    // Set after addItems, since filling an empty box makes its first entry, USD, current. As the
    // box is already editable, a default that is not in the list still shows.
    currencyBox_->setCurrentText(defaults.currency);
    form->addRow(tr("&Currency:"), currencyBox_);

    dateEdit_ = new QDateEdit(defaults.valuationDate, this);
    dateEdit_->setCalendarPopup(true);
    dateEdit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    form->addRow(tr("&Valuation date:"), dateEdit_);

    descriptionEdit_ = new QPlainTextEdit(this);
    descriptionEdit_->setMaximumHeight(90);
    descriptionEdit_->setPlaceholderText(tr("Purpose, scope, owner… (optional)"));
    form->addRow(tr("&Description:"), descriptionEdit_);
    layout->addLayout(form);

    summaryLabel_ = new QLabel(this);
    summaryLabel_->setWordWrap(true);
    // The summary sets the path in bold, so whatever goes into it must be escaped, as validate
    // does; the error label below is plain text and needs no escaping.
    summaryLabel_->setTextFormat(Qt::RichText);
    summaryLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summaryLabel_);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("projectError"));
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: #c62828;"));
    layout->addWidget(errorLabel_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(tr("Create Project"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);

    connect(browse, &QPushButton::clicked, this, &NewProjectDialog::browseLocation);
    connect(nameEdit_, &QLineEdit::textChanged, this, &NewProjectDialog::nameChanged);
    // textEdited fires for the user's edits but not for setText, so a folder name filled in by
    // nameChanged is not mistaken for one the user chose.
    connect(folderEdit_, &QLineEdit::textEdited, this, &NewProjectDialog::folderEditedByUser);
    connect(locationEdit_, &QLineEdit::textChanged, this, &NewProjectDialog::validate);
    connect(currencyBox_, &QComboBox::currentTextChanged, this, &NewProjectDialog::validate);
    connect(dateEdit_, &QDateEdit::dateChanged, this, &NewProjectDialog::validate);
    connect(descriptionEdit_, &QPlainTextEdit::textChanged, this, &NewProjectDialog::validate);
    // The fields were filled before the connections were made, so the first check is run by hand.
    // The folder name is still empty here, which leaves the Create button disabled.
    validate();
}

// Starts from the defaults, so whatever the form does not offer keeps its default value. Typed
// text is normalised on the way: " eur " becomes "EUR".
ProjectManifest NewProjectDialog::manifest() const {
    ProjectManifest manifest = ProjectManifest::createDefault(nameEdit_->text().trimmed());
    manifest.currency = currencyBox_->currentText().trimmed().toUpper();
    manifest.valuationDate = dateEdit_->date();
    manifest.description = descriptionEdit_->toPlainText().trimmed();
    return manifest;
}

QString NewProjectDialog::parentDirectory() const {
    return locationEdit_->text().trimmed();
}

QString NewProjectDialog::folderName() const {
    return folderEdit_->text().trimmed();
}

// filePath only joins the two texts; nothing on disk has to exist. A folder name that starts with
// a slash would be taken as an absolute path and the location dropped, but errors refuses such a
// name for its separator.
QString NewProjectDialog::targetPath() const {
    return QDir(parentDirectory()).filePath(folderName());
}

// The text change runs nameChanged just as typing would, so the folder name is filled in too.
void NewProjectDialog::setProjectName(const QString& name) {
    nameEdit_->setText(name);
}

void NewProjectDialog::setParentDirectory(const QString& folder) {
    locationEdit_->setText(folder);
}

// Cancelling the chooser gives an empty text, and the typed location then stays.
void NewProjectDialog::browseLocation() {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Choose Location"), locationEdit_->text());
    if (!chosen.isEmpty())
        locationEdit_->setText(chosen);
}

void NewProjectDialog::nameChanged(const QString& name) {
    if (!folderEdited_) {
        const QSignalBlocker blocker(folderEdit_);
        folderEdit_->setText(name.trimmed().isEmpty() ? QString()
                                                      : ProjectLayout::suggestFolderName(name));
    }
    // Must be called here: setting the folder name above triggers no check of its own.
    validate();
}

// Clearing the folder field hands it back to the name: after "abc" is typed and deleted, the next
// change of the project name fills the folder again.
void NewProjectDialog::folderEditedByUser(const QString& text) {
    folderEdited_ = !text.isEmpty();
    validate();
}

// Collects all problems rather than stopping at the first, the manifest's own ahead of those about
// location and folder. An empty list is what allows the project to be created.
QStringList NewProjectDialog::errors() const {
    QStringList errors = manifest().validate();
    const QString location = parentDirectory();
    const QString folder = folderName();
    if (location.isEmpty())
        errors << tr("Location is required.");
    const bool dotName = folder == u"." || folder == u"..";
    if (folder.isEmpty())
        errors << tr("Folder name is required.");
    else if (folder.contains(u'/') || folder.contains(u'\\'))
        errors << tr("Folder name cannot contain path separators.");
    // "." and ".." name the location itself or its parent, never a new project folder.
    else if (dotName)
        errors << tr("Folder name cannot be \"%1\".").arg(folder);
    // With "." or ".." the target would be the location itself or its parent, which commonly holds
    // entries, and a second, misleading message would follow the one above.
    if (!location.isEmpty() && !folder.isEmpty() && !dotName) {
        const QFileInfo target(targetPath());
        // An existing target is accepted only as an empty folder; a plain file at that path is
        // refused as well.
        if (target.exists() && !isEmptyFolder(target))
            errors << tr("%1 already exists and is not empty.")
                          .arg(fittedText(QDir::toNativeSeparators(targetPath())));
    }
    return errors;
}

void NewProjectDialog::validate() {
    const QStringList found = errors();
    const QString location = parentDirectory();
    if (!location.isEmpty() && !folderName().isEmpty()) {
        const QString note =
            QFileInfo(location).isDir() ? QString() : tr(" (location will be created)");
        // The path is fitted before it is quoted, so the fitting works on real characters and not
        // on entities. Passing both values to one arg call matters too: a folder named "a%2" would
        // otherwise have its "%2" replaced by the note.
        summaryLabel_->setText(
            tr("The project will be created in <b>%1</b>%2")
                .arg(htmlQuoted(fittedText(QDir::toNativeSeparators(targetPath()))), note));
    } else {
        summaryLabel_->clear();
    }
    // Until a name is typed the errors are hidden, but the button goes by the full list, so hidden
    // errors still keep it disabled.
    errorLabel_->setText(nameEdit_->text().isEmpty() ? QString() : found.join(u'\n'));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(found.isEmpty());
}

} // namespace kivo::studio
