// What the user can do with an explorer item: activate it, or pick a command of its context
// menu. Both leave the dock as request signals, desktop calls or clipboard text.
#include "studio/panels/explorer/explorer_dock.h"

#include "core/object_type_registry.h"
#include "studio/icons.h"
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/platform.h"
#include "studio/project_session.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>

namespace kivo::studio {

// Files open, run results folders open as a whole, and everything else, other folders and groups
// alike, is expanded or collapsed. In the typed sections the disk is asked, and a path that no
// longer exists counts as a file, so it still goes out as an open request.
void ExplorerDock::activate(const QModelIndex& index, Section section) {
    const QString path = pathOf(index, section);
    const bool isFile =
        section == Files ? !fileModel_->isDir(index) : !path.isEmpty() && !QFileInfo(path).isDir();
    if (isFile) {
        emit openRequested(path);
        return;
    }
    // Groups have no path and skip this test, which leaves them to the toggle below.
    if (!path.isEmpty() && ObjectTypeRegistry::classify(project_->relativePath(path), true).kind ==
                               ObjectKind::RunResults) {
        emit openRequested(path);
        return;
    }
    QTreeView* view = views_[section];
    view->setExpanded(index, !view->isExpanded(index));
}

void ExplorerDock::showContextMenu(Section section, const QPoint& pos) {
    QTreeView* view = views_[section];
    // The position is in viewport coordinates, both here and where it is mapped to the screen for
    // the menu.
    const QModelIndex index = view->indexAt(pos);
    QMenu menu(this);
    if (section != Files && index.data(IsGroupRole).toBool()) {
        addGroupEntries(menu, *typedModels_[section]->itemFromIndex(index));
    } else {
        QString path = pathOf(index, section);
        // A click on the empty area of Files stands for the project folder. In a typed section it
        // yields no path, so the menu stays empty and is not shown.
        if (section == Files && !index.isValid())
            path = project_->root();
        if (!path.isEmpty())
            addItemEntries(menu, path);
    }
    // exec runs an event loop, in which a scan may replace the items. The entries therefore
    // capture copies of paths and kinds, never an item or index.
    if (!menu.isEmpty())
        menu.exec(view->viewport()->mapToGlobal(pos));
}

void ExplorerDock::addGroupEntries(QMenu& menu, const QStandardItem& group) {
    // A missing role reads as 0, not as "none", so a group without a New entry must carry -1
    // explicitly.
    const int newKind = group.data(NewKindRole).toInt();
    QString folder = group.data(FolderRole).toString();
    if (newKind < 0) {
        // A library is a folder, so a new one is asked for as a folder and not as an object.
        if (group.data(KeyRole).toString() == QLatin1String("g:libraries")) {
            menu.addAction(icons::forKind(ObjectKind::Library), tr("New Library…"), this,
                           [this, folder] { emit newFolderRequested(folder); });
        }
    } else {
        const auto kind = ObjectKind(newKind);
        // A group without a folder of its own falls back to the default folder of its kind under
        // the project root. The reveal entry below uses the same result.
        if (folder.isEmpty())
            folder = QDir(project_->root()).filePath(ObjectTypeRegistry::defaultFolder(kind));
        menu.addAction(icons::forKind(kind), tr("New %1…").arg(displayName(kind)), this,
                       [this, kind, folder] { emit newObjectRequested(kind, folder); });
    }
    // The folder may not have been created yet; it is offered for revealing only once it exists.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        menu.addAction(platform::revealActionText(), this,
                       [folder] { platform::revealInFileManager(folder); });
    }
}

void ExplorerDock::addItemEntries(QMenu& menu, const QString& path) {
    const QString root = project_->root();
    const QString relative = project_->relativePath(path);
    const bool isFolder = QFileInfo(path).isDir();
    const ObjectTypeInfo type = ObjectTypeRegistry::classify(relative, isFolder);
    // cleanPath drops a trailing slash, so "/work/demo/" equals a root of "/work/demo". The
    // comparison is plain text and relies on root() having that clean form.
    const bool isRoot = isFolder && QDir::cleanPath(path) == root;

    if (type.kind == ObjectKind::RunResults) {
        menu.addAction(tr("Open Results"), this, [this, path] { emit openRequested(path); });
        menu.addSeparator();
    }
    if (isFolder) {
        if (type.kind == ObjectKind::Library) {
            // The library's own path goes along as the target folder, so the variable is requested
            // in this library.
            menu.addAction(icons::forKind(ObjectKind::Variable), tr("New Variable…"), this,
                           [this, path] { emit newObjectRequested(ObjectKind::Variable, path); });
        }
        menu.addAction(tr("New Folder…"), this, [this, path] { emit newFolderRequested(path); });
        QMenu* newObject = menu.addMenu(tr("New Object"));
        // Each creatable kind is offered in any folder, with the clicked folder as the target in
        // place of the kind's default one.
        for (const ObjectKind kind : ObjectTypeRegistry::creatableKinds()) {
            newObject->addAction(icons::forKind(kind), displayName(kind) + u'…', this,
                                 [this, kind, path] { emit newObjectRequested(kind, path); });
        }
        menu.addSeparator();
    } else {
        // Pipelines and run plans are requested by name, unlike the other entries, which pass the
        // path.
        const QString name = type.name;
        if (type.kind == ObjectKind::Pipeline) {
            menu.addAction(icons::forKind(ObjectKind::Pipeline), tr("Run Pipeline"), this,
                           [this, name] { emit pipelineRequested(name); });
            menu.addSeparator();
        } else if (type.kind == ObjectKind::RunPlan) {
            menu.addAction(icons::forKind(ObjectKind::RunPlan), tr("Run…"), this,
                           [this, name] { emit runPlanRequested(name); });
            menu.addSeparator();
        }
        // "Edit Properties…" and "Open" send the same signal; the receiver decides what appears.
        // Kinds with a form get a second entry that asks for the JSON text.
        if (ObjectFormDialog::hasForm(type.kind)) {
            menu.addAction(icons::forKind(type.kind), tr("Edit Properties…"), this,
                           [this, path] { emit openRequested(path); });
            menu.addAction(tr("Open as JSON"), this,
                           [this, path] { emit openJsonRequested(path); });
        } else {
            menu.addAction(tr("Open"), this, [this, path] { emit openRequested(path); });
        }
        menu.addAction(tr("Open with Default Application"), this,
                       [path] { platform::openWithDefaultApplication(path); });
    }
    menu.addAction(platform::revealActionText(), this,
                   [path] { platform::revealInFileManager(path); });
    menu.addAction(tr("Copy Path"), this,
                   [path] { QApplication::clipboard()->setText(QDir::toNativeSeparators(path)); });
    menu.addAction(tr("Copy Relative Path"), this,
                   [relative] { QApplication::clipboard()->setText(relative); });
    // The project's own file and its root folder cannot be renamed or moved to the trash from
    // here; they keep the entries above and Properties.
    if (type.kind != ObjectKind::Project && !isRoot) {
        menu.addSeparator();
        menu.addAction(tr("Rename…"), this, [this, path] { emit renameRequested(path); });
        // Duplicating is offered for files only.
        if (!isFolder)
            menu.addAction(tr("Duplicate…"), this, [this, path] { emit duplicateRequested(path); });
        menu.addAction(tr("Move to Trash…"), this, [this, path] { emit deleteRequested(path); });
    }
    menu.addSeparator();
    menu.addAction(tr("Properties"), this, [this, path] { emit propertiesRequested(path); });
}

} // namespace kivo::studio
