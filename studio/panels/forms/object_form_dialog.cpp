/*
 * Opens a definition file as a dialog and saves it again, leaving the kind-specific widgets to
 * derived forms. create reads the file, picks the form class by kind, constructs it and only then
 * calls buildForm, which fills the tabs and ends with finishBuild. Apply and OK both go through
 * applyChanges, which rereads the file, lets writeTo change it, writes it and announces saved. The
 * scan helpers and the row editor serve the derived forms.
 */
#include "studio/panels/forms/object_form_dialog.h"

#include "core/json_file.h"
#include "studio/icons.h"
#include "studio/panels/forms/mortality_table_form.h"
#include "studio/panels/forms/product_form.h"
#include "studio/panels/forms/run_config_form.h"
#include "studio/panels/forms/run_plan_form.h"
#include "studio/panels/forms/scenario_form.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"
#include "studio/secondary_text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kivo::studio {

namespace {

// A constructor has no address, so this wrapper gives each form class a plain function of one
// shared signature that formMaker can return.
template <typename Form>
ObjectFormDialog* makeForm(const QString& path, ObjectKind kind, QJsonObject object,
                           const ProjectSession* session, QWidget* parent) {
    return new Form(path, kind, std::move(object), session, parent);
}

using FormMaker = ObjectFormDialog* (*)(const QString&, ObjectKind, QJsonObject,
                                        const ProjectSession*, QWidget*);

// The single place that ties a kind to its form: hasForm and create both ask it, so they cannot
// disagree. A new form needs a case here; a null result means the kind has none.
FormMaker formMaker(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::MortalityTable:
        return &makeForm<MortalityTableForm>;
    case ObjectKind::Product:
        return &makeForm<ProductForm>;
    case ObjectKind::Scenario:
        return &makeForm<ScenarioForm>;
    case ObjectKind::RunPlan:
        return &makeForm<RunPlanForm>;
    case ObjectKind::RunConfig:
        return &makeForm<RunConfigForm>;
    default:
        return nullptr;
    }
}

// Stable, so names differing only in case keep their incoming order: b, A, a becomes A, a, b.
void sortWithoutCase(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

bool ObjectFormDialog::hasForm(ObjectKind kind) {
    return formMaker(kind) != nullptr;
}

ObjectFormDialog* ObjectFormDialog::create(const QString& path, ObjectKind kind,
                                           const ProjectSession* session, QWidget* parent,
                                           QString* error) {
    // Lets each failure branch set the optional error text and return null in one statement.
    const auto report = [error](const QString& message) -> ObjectFormDialog* {
        if (error)
            *error = message;
        return nullptr;
    };
    // The file is read before the kind is looked up, so an unreadable file reports its read error
    // even for a kind without a form.
    Outcome<QJsonObject> read = io::readJsonObject(path);
    if (!read)
        return report(read.error);
    const FormMaker maker = formMaker(kind);
    if (!maker)
        return report(tr("%1 objects have no form.").arg(displayName(kind)));
    ObjectFormDialog* form = maker(path, kind, std::move(*read), session, parent);
    // Cannot move into the base constructor: while that runs, the derived part does not exist yet
    // and a virtual call would not reach its override.
    form->buildForm();
    return form;
}

ObjectFormDialog::ObjectFormDialog(QString path, ObjectKind kind, QJsonObject object,
                                   const ProjectSession* session, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), kind_(kind), object_(std::move(object)),
      session_(session) {
    // storedName reads path_ and object_, which the initializer list has already filled.
    const QString name = storedName();
    setWindowTitle(tr("%1 — %2").arg(displayName(kind_), name));
    setMinimumSize(640, 520);
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(icons::forKind(kind_).pixmap(32, 32));
    header->addWidget(icon);
    // Without a session there is no project root to be relative to, so the full path is shown.
    const QString relative = session_ ? session_->relativePath(path_) : path_;
    const QString subtitle = QStringLiteral("%1 · %2").arg(
        displayName(kind_), htmlQuoted(QDir::toNativeSeparators(relative)));
    // Name and path come from outside the code and are quoted for the rich-text label. Passing
    // both to one arg call replaces the markers in a single pass, so a name containing %2 stays as
    // it is.
    auto* title = new QLabel(QStringLiteral("<b style='font-size:14pt'>%1</b><br>%2")
                                 .arg(htmlQuoted(name), secondarySpan(subtitle, palette())),
                             this);
    title->setObjectName(QStringLiteral("formHeader"));
    title->setTextFormat(Qt::RichText);
    header->addWidget(title, 1);
    layout->addLayout(header);

    tabWidget_ = new QTabWidget(this);
    layout->addWidget(tabWidget_, 1);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("formError"));
    // Write errors quote paths, and the forms' messages quote names.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setStyleSheet(QStringLiteral("color: #c62828;"));
    errorLabel_->setWordWrap(true);
    errorLabel_->hide();
    layout->addWidget(errorLabel_);

    buttonBox_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    QPushButton* editJson = buttonBox_->addButton(tr("Edit JSON…"), QDialogButtonBox::ResetRole);
    editJson->setIcon(icons::action(icons::Action::EditJson));
    layout->addWidget(buttonBox_);

    // OK arrives here as accepted and reaches the accept override, which may keep the dialog open.
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &ObjectFormDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &ObjectFormDialog::reject);
    // An Apply button triggers neither accepted nor rejected, so its click is connected by itself.
    // The result is dropped because applyChanges shows its own errors.
    connect(buttonBox_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { applyChanges(); });
    // The signal goes out before the dialog is rejected. Changes not yet applied in the form are
    // discarded, and the receiver gets only the path.
    connect(editJson, &QPushButton::clicked, this, [this] {
        emit editJsonRequested(path_);
        reject();
    });
}

QString ObjectFormDialog::storedName() const {
    const QJsonValue name = object_.value(QStringLiteral("name"));
    if (name.isString())
        return name.toString();
    const QString fileName = QFileInfo(path_).fileName();
    // For base.table.json this gives base. Without a dot indexOf returns -1, and left then returns
    // the whole name.
    return fileName.left(fileName.indexOf(u'.'));
}

void ObjectFormDialog::finishBuild() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("Actuarial documentation for this object:"), page));
    documentationEditor_ = new QPlainTextEdit(page);
    documentationEditor_->setObjectName(QStringLiteral("documentationEditor"));
    // A missing description reads as empty text, and the next successful write stores the key as
    // an empty string.
    documentationEditor_->setPlainText(object_.value(QStringLiteral("description")).toString());
    documentationEditor_->setPlaceholderText(tr("Purpose, sources, assumptions, sign-off…"));
    layout->addWidget(documentationEditor_, 1);
    tabWidget_->addTab(page, icons::forKind(ObjectKind::Document), tr("Actuarial Documentation"));
}

bool ObjectFormDialog::applyChanges() {
    // The file as it is now, not as it was opened: an edit made meanwhile in an editor tab or by
    // another program to a key the form does not show is kept.
    Outcome<QJsonObject> onDisk = io::readJsonObject(path_);
    if (!onDisk) {
        showError(onDisk.error);
        return false;
    }
    QJsonObject target = std::move(*onDisk);
    // writeTo works on a local copy. If a check fails after some keys were inserted, the copy is
    // dropped and neither the file nor object_ changes.
    const QString invalid = writeTo(target);
    if (!invalid.isEmpty()) {
        showError(invalid);
        return false;
    }
    // The editor exists only once finishBuild has run; without it the description on disk is left
    // alone.
    if (documentationEditor_)
        target.insert(QStringLiteral("description"), documentationEditor_->toPlainText().trimmed());
    const QString writeError = io::writeJsonObject(path_, target);
    if (!writeError.isEmpty()) {
        showError(writeError);
        return false;
    }
    // Replaced only after the write succeeded, so object() holds what was last written. The signal
    // comes last, when the dialog's own state is already up to date.
    object_ = std::move(target);
    errorLabel_->hide();
    emit saved(path_);
    return true;
}

void ObjectFormDialog::accept() {
    // On failure the dialog stays open with the user's input and the error label visible.
    if (applyChanges())
        QDialog::accept();
}

void ObjectFormDialog::showError(const QString& message) {
    // The message stays until another one replaces it or a later applyChanges succeeds.
    errorLabel_->setText(message);
    errorLabel_->show();
}

QStringList ObjectFormDialog::objectNames(ObjectKind kind) const {
    QStringList names;
    if (!session_)
        return names;
    for (const IndexedObject& entry : session_->scanResult().objects) {
        if (entry.type.kind == kind)
            names.append(entry.type.name);
    }
    // The comparison here respects case, so Base and base both stay in the list and sort next to
    // each other.
    names.removeDuplicates();
    sortWithoutCase(names);
    return names;
}

// Unlike objectNames this collects paths, not names, so two files whose objects share a name
// remain separate choices. The result is empty without a session.
QStringList ObjectFormDialog::modelPointFiles() const {
    QStringList paths;
    if (!session_)
        return paths;
    for (const IndexedObject& entry : session_->scanResult().objects) {
        if (entry.type.kind == ObjectKind::ModelPoints)
            paths.append(entry.relativePath);
    }
    sortWithoutCase(paths);
    return paths;
}

QWidget* ObjectFormDialog::makeRowEditor(QTableWidget* table, const QStringList& headers,
                                         const QString& hint) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!hint.isEmpty()) {
        auto* hintLabel = new QLabel(hint, page);
        hintLabel->setWordWrap(true);
        showAsSecondaryText(hintLabel);
        layout->addWidget(hintLabel);
    }
    // The page becomes the table's parent and so deletes it; the caller keeps only a plain
    // pointer.
    table->setParent(page);
    // The columns must exist before they are labelled, because labels beyond the current column
    // count are ignored.
    table->setColumnCount(int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // selectedRows, used by the remove button, reports only rows selected across all columns,
    // which whole-row selection ensures.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QToolButton(page);
    add->setObjectName(QStringLiteral("addRowButton"));
    add->setIcon(icons::action(icons::Action::AddRow));
    add->setToolTip(tr("Add row"));
    auto* remove = new QToolButton(page);
    remove->setObjectName(QStringLiteral("removeRowsButton"));
    remove->setIcon(icons::action(icons::Action::RemoveRows));
    remove->setToolTip(tr("Remove selected rows"));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // A new row is appended without any items, so cellText reads its cells as empty until
    // something is entered. With the table as context object, the connection ends when the table
    // is destroyed.
    connect(add, &QToolButton::clicked, table, [table] {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setCurrentCell(row, 0);
    });
    connect(remove, &QToolButton::clicked, table, [table] {
        QList<int> rows;
        for (const QModelIndex& index : table->selectionModel()->selectedRows())
            rows.append(index.row());
        // Rows are removed from the bottom up, because each removal shifts the rows below it. With
        // 1 and 3 selected, removing 1 first would turn row 3 into row 2, and the wrong row would
        // go next.
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        for (int row : rows)
            table->removeRow(row);
    });
    return page;
}

} // namespace kivo::studio
