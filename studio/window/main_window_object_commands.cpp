// The window's commands on the objects and folders of the open project: open, create, rename,
// duplicate, move to the trash, and jump to a problem.
#include "studio/window/main_window.h"

#include "core/json_file.h"
#include "core/object_operations.h"
#include "core/object_templates.h"
#include "core/object_type_registry.h"
#include "core/project_layout.h"
#include "studio/desktop_trash.h"
#include "studio/editors/document_editor.h"
#include "studio/log_categories.h"
#include "studio/panels/dialogs/name_dialog.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/plain_text.h"
#include "studio/platform.h"
#include "studio/project_session.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <memory>

namespace kivo::studio {

namespace {

// The editors of `path` itself and, for a folder, of every file under it; a sibling whose name
// merely starts with the folder's name is not under it.
QList<DocumentEditor*> editorsAtOrUnder(const QList<DocumentEditor*>& editors,
                                        const QString& path) {
    // Cleaning drops a trailing slash, so the prefix ends in exactly one: /p/data and /p/data/
    // both give /p/data/.
    const QString cleaned = QDir::cleanPath(path);
    const QString folderPrefix = cleaned + QLatin1Char('/');
    QList<DocumentEditor*> affected;
    for (DocumentEditor* editor : editors) {
        if (editor->filePath() == path || editor->filePath().startsWith(folderPrefix))
            affected.append(editor);
    }
    return affected;
}

// The payload file a table definition names, in the definition's folder; empty for any other
// item.
QString tablePayload(const ObjectTypeInfo& info, const QString& definition) {
    if (info.kind != ObjectKind::Table && info.kind != ObjectKind::MortalityTable)
        return {};
    // A definition that cannot be read counts like one without a payload entry: both give an empty
    // path, and renameInteractive then deals with the definition alone.
    const auto object = io::readJsonObject(definition);
    const QString payload =
        object ? object->value(QStringLiteral("payload")).toString() : QString();
    // The entry is resolved against the definition's own folder: x.csv named in /p/t/x.table.json
    // gives /p/t/x.csv.
    return payload.isEmpty() ? QString() : QFileInfo(definition).dir().filePath(payload);
}

// How a rename or a copy asks for the name: a whole file or folder name, or an object name
// without its definition-file suffix.
struct NameRule {
    NameDialog::Mode mode = NameDialog::Mode::File;
    // The name as the user sees it, without the suffix in Object mode. A rename that returns
    // exactly this text counts as no change.
    QString currentName;
    // Cut from the file name and handed to the dialog separately; empty when the whole file name
    // is being edited.
    QString suffix;
};

NameRule nameRuleFor(const ObjectTypeInfo& info, const QString& path) {
    const QString fileName = QFileInfo(path).fileName();
    // The project item and kinds not stored as JSON objects are named by their whole file name,
    // extension included.
    if (info.kind == ObjectKind::Project || !isJsonObjectKind(info.kind))
        return {NameDialog::Mode::File, fileName, {}};
    const QString suffix = ObjectTypeRegistry::fileSuffix(info.kind);
    // With the suffix .table.json, m.table.json is offered as m. A file name that lacks the suffix
    // is offered whole.
    const QString bare =
        fileName.endsWith(suffix) ? fileName.left(fileName.size() - suffix.size()) : fileName;
    return {NameDialog::Mode::Object, bare, suffix};
}

} // namespace

// Opens the item in its modal form if its kind has one, and otherwise in a tab through openFile. A
// form that cannot be created also falls back to the tab, with the reason in the status bar.
void MainWindow::openObject(const QString& path) {
    const ObjectTypeInfo info =
        ObjectTypeRegistry::classify(session_->relativePath(path), QFileInfo(path).isDir());
    // Under any policy but Ask no form may wait for a user, so even kinds that have one go to a
    // tab.
    if (!ObjectFormDialog::hasForm(info.kind) || dialogPolicy_ != DialogPolicy::Ask) {
        openFile(path);
        return;
    }
    // Saving the form reloads this file's tab, so unsaved edits there must be settled first. The
    // tab is brought to the front and no form opens.
    if (DocumentEditor* editor = editorFor(path); editor && editor->isModified()) {
        documentTabs_->setCurrentWidget(editor);
        statusBar()->showMessage(tr("Save or discard the open JSON edits before using the form."),
                                 5000);
        return;
    }
    QString error;
    // This function owns the form, which is destroyed once exec has returned. A null form leaves
    // its reason in error.
    const std::unique_ptr<ObjectFormDialog> form(
        ObjectFormDialog::create(path, info.kind, session_, this, &error));
    if (!form) {
        statusBar()->showMessage(tr("Opening as JSON: %1").arg(error), 8000);
        openFile(path);
        return;
    }
    // Runs while the form is still open. The file may also have an unmodified tab, which is
    // reloaded to show what the form wrote.
    connect(form.get(), &ObjectFormDialog::saved, this, [this](const QString& savedPath) {
        if (DocumentEditor* editor = editorFor(savedPath))
            editor->reload();
        session_->requestRescan();
        qCInfo(logStudio).noquote() << "Saved" << session_->relativePath(savedPath);
    });
    connect(form.get(), &ObjectFormDialog::editJsonRequested, this,
            [this](const QString& jsonPath) {
                // The form is still open now; its file opens once it has returned.
                QTimer::singleShot(0, this, [this, jsonPath] { openFile(jsonPath); });
            });
    form->exec();
}

// Asks for a bare name; the suffix goes only to the dialog, while createObject gets the kind and
// the name. An empty answer ends the command without a message.
void MainWindow::newObjectInteractive(ObjectKind kind, const QString& folder) {
    const QString suffix =
        kind == ObjectKind::Document ? QStringLiteral(".md") : ObjectTypeRegistry::fileSuffix(kind);
    const QString kindName = displayName(kind);
    const QString name =
        NameDialog::ask(this, NameDialog::Mode::Object, tr("New %1").arg(kindName),
                        tr("Name for the new %1:").arg(kindName.toLower()), {}, folder, suffix);
    if (name.isEmpty())
        return;
    const auto created = createObject(kind, folder, name);
    if (created)
        openFile(*created);
    else
        showError(tr("New %1").arg(kindName), created.error);
}

// The part of the command without dialogs: it creates the item from its template, requests a
// rescan and returns the new path. Opening it is left to the caller.
Outcome<QString> MainWindow::createObject(ObjectKind kind, const QString& folder,
                                          const QString& name) {
    if (!session_->isOpen())
        return fail(tr("No project is open."));
    auto created = ObjectTemplates::create(session_->root(), kind, name, folder);
    if (!created)
        return created;
    qCInfo(logStudio).noquote() << "Created" << displayName(kind)
                                << session_->relativePath(*created);
    session_->requestRescan();
    return created;
}

void MainWindow::newFolderInteractive(const QString& parentFolder) {
    // QFileInfo objects are compared instead of strings, so another spelling of the same folder
    // still matches. Only a folder made directly in model/libraries is a library and is named
    // under the Object rules; one made deeper down is a plain folder.
    const bool library = QFileInfo(parentFolder) ==
                         QFileInfo(session_->absolutePath(QStringLiteral("model/libraries")));
    const QString name = library
                             ? NameDialog::ask(this, NameDialog::Mode::Object, tr("New Library"),
                                               tr("Library name:"), {}, parentFolder, {})
                             : NameDialog::ask(this, NameDialog::Mode::Folder, tr("New Folder"),
                                               tr("Folder name:"), {}, parentFolder, {});
    if (name.isEmpty())
        return;
    // mkdir makes a single level and fails if the folder exists already, so that case ends in the
    // error box too.
    if (QDir(parentFolder).mkdir(name))
        session_->requestRescan();
    else
        showError(tr("New Folder"), tr("Could not create %1.").arg(name));
}

// The order matters: open editors are settled first, then the item is renamed on disk, and only
// then do the tabs follow to the new path.
void MainWindow::renameInteractive(const QString& path) {
    const ObjectTypeInfo info =
        ObjectTypeRegistry::classify(session_->relativePath(path), QFileInfo(path).isDir());
    const NameRule rule = nameRuleFor(info, path);
    // A renamed table may take its payload along, so the payload's editor is saved first too.
    const QString oldPayload = tablePayload(info, path);
    QList<DocumentEditor*> affected = editorsAtOrUnder(openEditors(), path);
    if (!oldPayload.isEmpty())
        affected += editorsAtOrUnder(openEditors(), oldPayload);
    // followMovedPath reloads the moved editors from disk, so edits not saved by then are gone.
    // Cancelling this prompt ends the rename before a name is asked.
    if (!maybeSave(affected))
        return;
    const QString fileName = QFileInfo(path).fileName();
    const QString newName = NameDialog::ask(
        this, rule.mode, tr("Rename"), tr("New name for %1:").arg(fittedText(fileName)),
        rule.currentName, QFileInfo(path).absolutePath(), rule.suffix);
    // An empty name is a dialog without an answer, and an unchanged one needs no work; neither is
    // an error.
    if (newName.isEmpty() || newName == rule.currentName)
        return;
    const auto renamed = ObjectOperations::rename(session_->root(), path, newName);
    if (!renamed) {
        showError(tr("Rename"), renamed.error);
        return;
    }
    followMovedPath(path, *renamed);
    // The payload's name is read again from the renamed definition, because the rename may have
    // changed it. Tabs move only if the definition now names another file and the old one is gone:
    // when a.csv became b.csv, a tab on a.csv follows, but if a.csv is still on disk its tab
    // stays.
    const QString newPayload = tablePayload(info, *renamed);
    if (!oldPayload.isEmpty() && newPayload != oldPayload && !QFileInfo::exists(oldPayload))
        followMovedPath(oldPayload, newPayload);
    qCInfo(logStudio).noquote() << "Renamed" << session_->relativePath(path) << "\u2192"
                                << session_->relativePath(*renamed);
    session_->requestRescan();
    updateTitle();
}

// Meant for files only: the path is classified as a non-folder without looking at the disk.
void MainWindow::duplicateInteractive(const QString& path) {
    const ObjectTypeInfo info = ObjectTypeRegistry::classify(session_->relativePath(path), false);
    const NameRule rule = nameRuleFor(info, path);
    // The copy is made from the path, not from the editor's text, so open edits are settled first.
    // If they are discarded, the copy holds the last saved state.
    if (DocumentEditor* editor = editorFor(path); editor && !maybeSave({editor}))
        return;
    // The dialog starts with a suggested name, which may be accepted as it stands. That is why,
    // unlike in the rename, an unchanged answer is not turned away.
    const QString name =
        NameDialog::ask(this, rule.mode, tr("Duplicate"),
                        tr("Name for the copy of %1:").arg(fittedText(QFileInfo(path).fileName())),
                        ObjectOperations::suggestDuplicateName(session_->root(), path),
                        QFileInfo(path).absolutePath(), rule.suffix);
    if (name.isEmpty())
        return;
    const auto copy = ObjectOperations::duplicate(session_->root(), path, name);
    if (!copy) {
        showError(tr("Duplicate"), copy.error);
        return;
    }
    session_->requestRescan();
    openFile(*copy);
}

// Asks, moves the item, then clears what still shows it. The steps after the move run only if it
// succeeded.
void MainWindow::deleteInteractive(const QString& path) {
    const QString relative = session_->relativePath(path);
    const QString folderNote = QFileInfo(path).isDir()
                                   ? tr("\n\nEverything inside this folder will be moved too.")
                                   : QString();
    if (!confirm(tr("Move to Trash"), tr("Move %1 to the trash?%2").arg(relative, folderNote),
                 tr("Move to Trash")))
        return;
    // The tabs close only once the move succeeded: a failed move leaves the file and the
    // unsaved work in its tabs.
    if (!platform::moveToTrash(path)) {
        showError(tr("Move to Trash"),
                  tr("%1 could not be moved to the trash. Check permissions, or delete it in %2.")
                      .arg(relative, platform::fileManagerName()));
        return;
    }
    // The tabs go without a save prompt, as their files are already in the trash. For a folder
    // this covers the editors of the files under it.
    for (DocumentEditor* editor : editorsAtOrUnder(openEditors(), path))
        removeEditorTab(editor);
    // What the properties showed may have gone with it.
    if (const QString& shown = propertiesDock_->currentPath();
        !shown.isEmpty() && !QFileInfo::exists(shown))
        propertiesDock_->clear();
    qCInfo(logStudio).noquote() << "Moved to trash:" << relative;
    session_->requestRescan();
    updateActions();
}

// Takes a path relative to the project root. A line of 0 or less means the problem has no line, so
// the file is opened without moving the cursor.
void MainWindow::openProblem(const QString& relativePath, int line) {
    if (relativePath.isEmpty() || !session_->isOpen())
        return;
    DocumentEditor* editor = openFile(QDir(session_->root()).filePath(relativePath));
    // openFile returns null for a path that is not a file, having already shown its own error.
    if (editor && line > 0)
        editor->goToLine(line);
}

} // namespace kivo::studio
