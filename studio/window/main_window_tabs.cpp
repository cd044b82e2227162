// The main window's editor tabs: opening files in their pages, closing and saving them, the
// unsaved-changes prompt, and the watch on the files of open pages.
#include "studio/window/main_window.h"

#include "core/object_type_registry.h"
#include "studio/editors/document_editor.h"
#include "studio/editors/editor_factory.h"
#include "studio/editors/external_file_view.h"
#include "studio/icons.h"
#include "studio/log_categories.h"
#include "studio/panels/docks/properties_dock.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>

namespace kivo::studio {

namespace {

// How long "Saved <file>" stays in the status bar.
constexpr int kSavedMessageMs = 3000;

// Makes different spellings of a path comparable: /p/a/../b.json becomes /p/b.json. It works on
// the text, so the file need not exist and symbolic links are not resolved.
QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Where `path` lies once `from` (a file or a folder) was moved to `to`; empty when the move did
// not touch it. All three are clean and absolute.
QString movedPath(const QString& path, const QString& from, const QString& to) {
    if (path == from)
        return to;
    // With /p/old moved to /p/new, /p/old/x.json keeps its text from position 6, "/x.json", and
    // becomes /p/new/x.json. The added slash keeps /p/older/x.json out.
    if (path.startsWith(from + QLatin1Char('/')))
        return to + path.mid(from.size());
    return {};
}

// The folder whose change tells that `path` is back: the nearest existing one above it.
QString nearestFolderAbove(const QString& path) {
    QString folder = QFileInfo(path).absolutePath();
    // If /p/a/b is gone, the folder for /p/a/b/x.json is /p/a. A missing folder cannot be watched,
    // but its parent reports when it is made again.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        // A root is its own parent, so without this test a root that does not exist would loop
        // forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

// Saves in order and stops at the first failure.
bool saveInOrder(MainWindow& window, const QList<DocumentEditor*>& editors) {
    for (DocumentEditor* editor : editors) {
        // Editors saved before the failure stay saved; the later ones are not tried.
        if (!window.saveEditor(editor))
            return false;
    }
    return true;
}

} // namespace

// Finds the page whatever spelling of the path is passed, which is how openFile keeps one tab per
// file. Null if the file is not open.
DocumentEditor* MainWindow::editorFor(const QString& path) const {
    const QString wanted = cleanAbsolute(path);
    for (DocumentEditor* editor : openEditors()) {
        if (cleanAbsolute(editor->filePath()) == wanted)
            return editor;
    }
    return nullptr;
}

// Null when there is no tab or the page in front is not a document editor.
DocumentEditor* MainWindow::currentEditor() const {
    return qobject_cast<DocumentEditor*>(documentTabs_->currentWidget());
}

// Returns a list of its own in tab order, so callers can remove tabs while they walk through it.
QList<DocumentEditor*> MainWindow::openEditors() const {
    QList<DocumentEditor*> editors;
    for (int index = 0; index < documentTabs_->count(); ++index) {
        if (auto* editor = qobject_cast<DocumentEditor*>(documentTabs_->widget(index)))
            editors.append(editor);
    }
    return editors;
}

// Returns the editor now in front, or null after showing an error. A file that is already open is
// only brought forward, not read again.
DocumentEditor* MainWindow::openFile(const QString& path) {
    if (DocumentEditor* open = editorFor(path)) {
        documentTabs_->setCurrentWidget(open);
        return open;
    }
    const QFileInfo file(path);
    const QString absolute = cleanAbsolute(path);
    const ObjectTypeInfo info = typeOf(absolute);
    // Run results skip this test; every other kind has to be an existing file.
    if (info.kind != ObjectKind::RunResults && !file.isFile()) {
        showError(tr("Open"), tr("%1 is not a file.").arg(QDir::toNativeSeparators(path)));
        return nullptr;
    }
    DocumentEditor* editor = EditorFactory::create(absolute, info, documentTabs_);
    insertEditorTab(editor, documentTabs_->count());
    documentTabs_->setCurrentWidget(editor);
    // Must follow the insertion, since the watch list is built from the tabs.
    watchOpenEditors();
    updateActions();
    updateStatus();
    return editor;
}

// The kind depends on the place within the project and on whether the path is a folder on disk
// right now.
ObjectTypeInfo MainWindow::typeOf(const QString& absolutePath) const {
    return ObjectTypeRegistry::classify(session_->relativePath(absolutePath),
                                        QFileInfo(absolutePath).isDir());
}

void MainWindow::insertEditorTab(DocumentEditor* editor, int index) {
    documentTabs_->insertTab(index, editor, icons::forKind(editor->kind()), editor->title());
    setTabOf(editor);
    // The slots capture the editor that sends the signal, so they cannot run after it is
    // destroyed. A page put into the tabs by any other way would lack these connections.
    connect(editor, &DocumentEditor::modificationChanged, this,
            [this, editor] { onEditorModificationChanged(editor); });
    connect(editor, &DocumentEditor::statusTextChanged, this,
            [this, editor] { onEditorStatusTextChanged(editor); });
    connect(editor, &DocumentEditor::saved, this, [this, editor] { onEditorSaved(editor); });
}

void MainWindow::setTabOf(DocumentEditor* editor) {
    const int index = documentTabs_->indexOf(editor);
    // An editor that is not in the tabs is ignored.
    if (index < 0)
        return;
    documentTabs_->setTabText(index, editor->isModified() ? editor->title() + QStringLiteral(" ●")
                                                          : editor->title());
    documentTabs_->setTabToolTip(index, plainToolTip(relativeNativePath(editor->filePath())));
}

// Asks nothing, so unsaved edits are lost: callers settle them first or mean to drop them.
// removeTab does not delete the page, hence deleteLater, which also lets a signal still being
// handled finish. The watch is updated last, when the page no longer counts as open.
void MainWindow::removeEditorTab(DocumentEditor* editor) {
    documentTabs_->removeTab(documentTabs_->indexOf(editor));
    editor->deleteLater();
    watchOpenEditors();
}

// True means that the page is gone or there was none; false means that the user cancelled or a
// save failed, and the tab stays.
bool MainWindow::closeEditor(DocumentEditor* editor) {
    if (!editor)
        return true;
    if (!maybeSave({editor}))
        return false;
    removeEditorTab(editor);
    updateActions();
    updateTitle();
    updateStatus();
    return true;
}

void MainWindow::closeAllEditors() {
    const QList<DocumentEditor*> editors = openEditors();
    // One prompt covers all the pages, and a refusal closes none of them.
    if (maybeSave(editors)) {
        for (DocumentEditor* editor : editors) {
            editor->blockSignals(true);
            removeEditorTab(editor);
        }
    }
    updateActions();
}

// A null editor counts as saved. One that cannot save returns false without a message, while a
// failed save shows its error here, so callers need not report it.
bool MainWindow::saveEditor(DocumentEditor* editor) {
    if (!editor)
        return true;
    if (!editor->canSave())
        return false;
    const QString error = editor->save();
    if (!error.isEmpty())
        showError(tr("Save"), error);
    return error.isEmpty();
}

bool MainWindow::saveAll() {
    bool allSaved = true;
    for (DocumentEditor* editor : openEditors()) {
        if (editor->isModified())
            allSaved = saveEditor(editor) && allSaved;
    }
    return allSaved;
}

// True means that the caller may go on, also when the edits were discarded; false means that it
// must stop and leave things as they are. Discarding does not reset the editors, so they still
// hold their edits afterwards.
bool MainWindow::maybeSave(const QList<DocumentEditor*>& editors) {
    QList<DocumentEditor*> unsaved;
    for (DocumentEditor* editor : editors) {
        // Only modified editors that can save raise the question. Null entries are skipped.
        if (editor && editor->isModified() && editor->canSave())
            unsaved.append(editor);
    }
    if (unsaved.isEmpty())
        return true;
    // The two fixed policies answer without a box: AcceptAll saves, and DeclineAll goes on as if
    // Discard had been chosen.
    switch (dialogPolicy_) {
    case DialogPolicy::AcceptAll:
        return saveInOrder(*this, unsaved);
    case DialogPolicy::DeclineAll:
        return true;
    case DialogPolicy::Ask:
        break;
    }
    QStringList lines;
    for (const DocumentEditor* editor : std::as_const(unsaved))
        lines.append(QStringLiteral("• ") + session_->relativePath(editor->filePath()));
    QMessageBox box(QMessageBox::Warning, tr("Unsaved Changes"),
                    tr("%n file(s) have unsaved changes:", nullptr, int(unsaved.size())),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    showQuotedLabels(&box);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return saveInOrder(*this, unsaved);
    case QMessageBox::Discard:
        return true;
    // Covers Cancel and a box closed with Escape.
    default:
        return false;
    }
}

// Brings the watcher in line with the open pages and returns the editors whose files were newly
// added. To a caller reacting to a change, those are files that went unwatched for a while.
QList<DocumentEditor*> MainWindow::watchOpenEditors() {
    const QList<DocumentEditor*> editors = openEditors();
    // A path that has just gone stays watched until the watcher has reported it, or its
    // notice would be lost.
    QSet<QString> kept;
    QSet<QString> wanted;
    for (const DocumentEditor* editor : editors) {
        kept.insert(editor->filePath());
        // A missing file cannot be watched; the folder added below reports when it comes back.
        if (QFileInfo::exists(editor->filePath()))
            wanted.insert(editor->filePath());
        wanted.insert(nearestFolderAbove(editor->filePath()));
    }
    QStringList unwanted;
    for (const QString& path : fileWatcher_.files() + fileWatcher_.directories()) {
        // remove() both tests and strikes out, so the loop finds the paths to drop and leaves only
        // the new ones in wanted. Watching A and B while wanting B and C, with no page on A, gives
        // unwanted A and wanted C.
        if (!wanted.remove(path) && !kept.contains(path))
            unwanted.append(path);
    }
    if (!unwanted.isEmpty())
        fileWatcher_.removePaths(unwanted);
    if (wanted.isEmpty())
        return {};
    // What is left of the wanted paths is not watched yet.
    const QStringList failed = fileWatcher_.addPaths(QStringList(wanted.begin(), wanted.end()));
    QList<DocumentEditor*> rewatched;
    for (DocumentEditor* editor : editors) {
        // Files that were watched all along are no longer in wanted, and those the watcher refused
        // are left out too.
        if (wanted.contains(editor->filePath()) && !failed.contains(editor->filePath()))
            rewatched.append(editor);
    }
    return rewatched;
}

// Call it after the move on disk, because the editors reload from the new path. A folder takes
// along every page and the shown properties of files under it; pages elsewhere are left alone.
void MainWindow::followMovedPath(const QString& oldPath, const QString& newPath) {
    const QString from = cleanAbsolute(oldPath);
    const QString to = cleanAbsolute(newPath);
    for (DocumentEditor* editor : openEditors()) {
        const QString target = movedPath(cleanAbsolute(editor->filePath()), from, to);
        if (target.isEmpty())
            continue;
        // The path has to be set before reload, which would otherwise look for the file at its old
        // place. The tab is updated last, from the new path and state.
        editor->setFilePath(target);
        editor->reload();
        setTabOf(editor);
    }
    if (const QString& shown = propertiesDock_->currentPath(); !shown.isEmpty()) {
        if (const QString target = movedPath(cleanAbsolute(shown), from, to); !target.isEmpty())
            propertiesDock_->showPath(target);
    }
    watchOpenEditors();
    updateTitle();
}

void MainWindow::onEditorModificationChanged(DocumentEditor* editor) {
    setTabOf(editor);
    updateTitle();
    updateActions();
}

void MainWindow::onEditorStatusTextChanged(DocumentEditor* editor) {
    // The label is shared by all pages, so only the one in front may write to it.
    if (editor == currentEditor())
        editorStatusLabel_->setText(editor->statusText());
}

void MainWindow::onEditorSaved(DocumentEditor* editor) {
    statusBar()->showMessage(tr("Saved %1").arg(editor->title()), kSavedMessageMs);
    // The session holds its own copy of the manifest, which is refreshed before the rescan is
    // requested. A failure is only logged, since the save itself succeeded.
    if (editor->kind() == ObjectKind::Project) {
        const QString error = session_->reloadManifest();
        if (!error.isEmpty())
            qCWarning(logStudio).noquote() << error;
    }
    session_->requestRescan();
}

// The path may be a file or a folder. If a file is deleted and made again, the notice may come for
// its folder: no editor matches that path, but watchOpenEditors returns the file's editor as newly
// watched.
void MainWindow::onWatchedPathChanged(const QString& path) {
    // Watched again before anything is read, so that no later change goes unheard.
    const QList<DocumentEditor*> rewatched = watchOpenEditors();
    DocumentEditor* changed = editorFor(path);
    if (changed)
        passExternalChange(changed);
    // A file that came back unwatched (recreated, or replaced while it was gone) changed too.
    for (DocumentEditor* editor : rewatched) {
        // The changed editor was told above, and may have been replaced and be waiting for
        // deletion, so it is not passed on twice.
        if (editor != changed)
            passExternalChange(editor);
    }
    session_->requestRescan();
}

void MainWindow::passExternalChange(DocumentEditor* editor) {
    const auto* standIn = qobject_cast<ExternalFileView*>(editor);
    if (!standIn || !standIn->isStandIn() || !QFileInfo::exists(editor->filePath())) {
        editor->handleExternalChange();
        return;
    }
    // The editor that could not load the file tries again, in the stand-in's place.
    DocumentEditor* page =
        EditorFactory::create(editor->filePath(), typeOf(editor->filePath()), documentTabs_);
    // Noted before the tabs change, since the new page should come to the front only if the old
    // one was there.
    const bool current = documentTabs_->currentWidget() == editor;
    // The new page takes the old one's index and pushes it one to the right: with the old page at
    // 2, the new one lands at 2 and the old one at 3. Its index is therefore looked up again for
    // the removal, and the other tabs keep their places.
    insertEditorTab(page, documentTabs_->indexOf(editor));
    if (current)
        documentTabs_->setCurrentWidget(page);
    documentTabs_->removeTab(documentTabs_->indexOf(editor));
    editor->deleteLater();
    updateActions();
    updateStatus();
}

QString MainWindow::relativeNativePath(const QString& path) const {
    return QDir::toNativeSeparators(session_->relativePath(path));
}

} // namespace kivo::studio
