// The window's project commands: new, open and close.
#include "studio/window/main_window.h"

#include "core/project_layout.h"
#include "studio/app_settings.h"
#include "studio/editors/document_editor.h"
#include "studio/log_categories.h"
#include "studio/panels/dialogs/new_project_dialog.h"
#include "studio/project_session.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kivo::studio {

void MainWindow::newProjectInteractive() {
    NewProjectDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto created =
        createProject(dialog.parentDirectory(), dialog.folderName(), dialog.manifest());
    if (!created)
        showError(tr("New Project"), created.error);
}

// Success means created and opened. If opening fails or the user keeps the current project, the
// result is a failure although the new folder is on disk by then.
Outcome<QString> MainWindow::createProject(const QString& parentFolder, const QString& folderName,
                                           const ProjectManifest& manifest) {
    // mkpath makes missing parents too, and succeeds if the folder already exists.
    if (!QDir().mkpath(parentFolder))
        return fail(tr("Cannot create %1.").arg(QDir::toNativeSeparators(parentFolder)));
    auto root = ProjectLayout::create(parentFolder, folderName, manifest);
    if (!root)
        return root;
    qCInfo(logStudio).noquote() << "Created project" << ('"' + manifest.name + '"') << "at"
                                << ('"' + QDir::toNativeSeparators(*root) + '"');
    if (const QString error = openProject(*root); !error.isEmpty())
        return fail(error);
    return root;
}

// Returns an empty string on success, also when the project is already open, and otherwise a text
// for the user. The path may lie anywhere inside the project, since the root is looked up from it.
QString MainWindow::openProject(const QString& path) {
    const QString root = ProjectLayout::findProjectRoot(path);
    if (root.isEmpty())
        return tr("%1 is not inside a Kivo project.").arg(QDir::toNativeSeparators(path));
    // The same folder by any spelling: nothing is reopened, rescanned or signalled.
    if (session_->isOpen() && QFileInfo(session_->root()) == QFileInfo(root))
        return {};
    // The current project is closed only once a root was found, so a wrong path does not cost the
    // user the open project.
    if (session_->isOpen() && !closeProject())
        return tr("Opening was cancelled.");
    return session_->open(root);
}

void MainWindow::openProjectInteractive() {
    // Starts beside the open project: for a root of /work/a the dialog shows /work.
    const QString startFolder = session_->isOpen() ? QFileInfo(session_->root()).absolutePath()
                                                   : AppSettings::defaultProjectLocation();
    const QString manifestFile = QFileDialog::getOpenFileName(
        this, tr("Open Kivo Project"), startFolder,
        tr("Kivo project (%1)").arg(ProjectLayout::manifestFileName()));
    if (manifestFile.isEmpty())
        return;
    if (const QString error = openProject(QFileInfo(manifestFile).absolutePath()); !error.isEmpty())
        showError(tr("Open Project"), error);
}

// True means that no project is open any more. Both steps that can refuse come before any tab is
// removed, so a refusal leaves the tabs and the session open.
bool MainWindow::closeProject() {
    if (!session_->isOpen())
        return true;
    if (!stopRunForClose())
        return false;
    const QList<DocumentEditor*> editors = openEditors();
    if (!maybeSave(editors))
        return false;
    for (DocumentEditor* editor : editors)
        removeEditorTab(editor);
    session_->close();
    // An empty path replaces the remembered project, so the closed one is no longer recorded as
    // the last.
    AppSettings::setLastProject(QString());
    updateActions();
    return true;
}

} // namespace kivo::studio
