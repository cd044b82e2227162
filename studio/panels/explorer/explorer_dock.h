#pragma once

#include "core/object_kind.h"

#include <QDockWidget>
#include <QSet>
#include <QString>

#include <array>
#include <memory>

class QFileSystemModel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPoint;
class QStandardItem;
class QStandardItemModel;
class QToolBox;
class QTreeView;

namespace kivo::studio {

class KindIconProvider;
class ProjectSession;

// The data roles of the items of the explorer's typed sections. Group items carry the group's
// key, title, the kind their New entry creates and the folder it creates in; object items carry
// their path, kind and key.
enum ExplorerItemRole {
    PathRole = Qt::UserRole + 1, // absolute path of the file or folder
    KindRole,                    // the entry's ObjectKind as an integer
    IsGroupRole,                 // true on group items
    NewKindRole,                 // the kind the group's New entry creates, -1 for none
    FolderRole,                  // absolute folder for new items of the group, or empty
    KeyRole,                     // the key that keeps an item's expansion across scans
    TitleRole,                   // a group's title without its count
};

// The project browser of the main window: the project folder on disk and the objects of the
// latest scan grouped by kind, in four sections of a tool box, with a filter that dims what
// does not match. It never changes the project: every operation leaves it as a request signal.
// GUI thread only.
class ExplorerDock : public QDockWidget {
    Q_OBJECT

public:
    enum Section {
        Files = 0,
        ModelComponents = 1,
        DataInputs = 2,
        ProjectObjects = 3,
    };

    ExplorerDock(ProjectSession* session, QWidget* parent);
    ~ExplorerDock() override;

    Section currentSection() const;
    // A value outside the four sections changes nothing.
    void setCurrentSection(Section section);
    // Raises the dock and puts the focus in the filter box with its text selected.
    void focusFilter();
    QString filterText() const;
    void setFilterText(const QString& text);
    QTreeView* treeView(Section section) const;
    // Null for the Files section.
    QStandardItemModel* typedModel(Section section) const;
    // The absolute path of the current item of the current section; empty when nothing or a
    // group is current.
    QString currentPath() const;
    // Makes the item of the absolute path current in the current section; a path it does not
    // show changes nothing.
    void selectPath(const QString& path);

signals:
    void openRequested(const QString& absolutePath);
    void currentPathChanged(const QString& absolutePath);
    void newObjectRequested(kivo::ObjectKind kind, const QString& folder);
    void newFolderRequested(const QString& parentFolder);
    void renameRequested(const QString& absolutePath);
    void duplicateRequested(const QString& absolutePath);
    void deleteRequested(const QString& absolutePath);
    void propertiesRequested(const QString& absolutePath);
    void runPlanRequested(const QString& runPlanName);
    void pipelineRequested(const QString& pipelineName);
    void openJsonRequested(const QString& absolutePath);

private:
    void applyFilter();
    void onProjectOpened();
    void onProjectClosed();
    void rebuildTypedModels();
    QSet<QString> expandedKeys(Section section) const;
    void restoreExpanded(Section section, const QSet<QString>& keys);

    // The typed sections' contents, built from the latest scan.
    void buildModelSection(QStandardItemModel* model);
    void buildDataSection(QStandardItemModel* model);
    void buildProjectSection(QStandardItemModel* model);

    // Activation and the context menu.
    void activate(const QModelIndex& index, Section section);
    void showContextMenu(Section section, const QPoint& pos);
    void addGroupEntries(QMenu& menu, const QStandardItem& group);
    void addItemEntries(QMenu& menu, const QString& path);

    // Whether the item or a descendant matches; dims what does not, expands what holds a match.
    bool filterItem(QStandardItem* item, const QString& text, Section section);
    // The path of an index of the section's view: the file's path in Files, the item's
    // PathRole text (empty for a group) in the typed sections.
    QString pathOf(const QModelIndex& index, Section section) const;

    ProjectSession* project_; // not owned
    QLineEdit* filterEdit_ = nullptr;
    QToolBox* sections_ = nullptr;
    QFileSystemModel* fileModel_ = nullptr;
    std::unique_ptr<KindIconProvider> iconProvider_;
    std::array<QTreeView*, 4> views_{};
    std::array<QStandardItemModel*, 4> typedModels_{}; // none for Files
    bool firstBuild_ = true;
};

} // namespace kivo::studio
