/*
 * Builds a tool box of four tree views over the project and keeps them in step with the session.
 * Files looks at the disk through a file system model; the other three are item models that are
 * emptied and refilled after each scan, with expansion and the current path carried over. The
 * session's opened signal has to come before the first scan result, since it sets the root and
 * arms the first-build expansion. Section values double as page numbers and array indexes, so
 * their order and the order of the pages must stay the same.
 */
#include "studio/panels/explorer/explorer_dock.h"

#include "studio/panels/explorer/kind_icon_provider.h"
#include "studio/project_session.h"

#include <QFileSystemModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QToolBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

namespace kivo::studio {

namespace {

// Files is left out because its slot in typedModels_ is null; the loops over this list use the
// model without a check.
constexpr std::array kTypedSections{ExplorerDock::ModelComponents, ExplorerDock::DataInputs,
                                    ExplorerDock::ProjectObjects};

// There is no default case, so a compiler that checks enum switches can point out a section added
// without a title.
QString sectionTitle(ExplorerDock::Section section) {
    switch (section) {
    case ExplorerDock::Files:
        return ExplorerDock::tr("Files");
    case ExplorerDock::ModelComponents:
        return ExplorerDock::tr("Model Components");
    case ExplorerDock::DataInputs:
        return ExplorerDock::tr("Data Inputs");
    case ExplorerDock::ProjectObjects:
        return ExplorerDock::tr("Project Objects");
    }
    return {};
}

// Visits every item of the model depth first, parents before their children.
void forEachItem(const QStandardItemModel& model,
                 const std::function<void(QStandardItem*)>& visit) {
    // The function refers to itself by reference, which holds because it is only called while this
    // scope lives. Row counts are read as the walk goes, so a visitor must not add or remove
    // items.
    const std::function<void(QStandardItem*)> walk = [&](QStandardItem* item) {
        visit(item);
        for (int row = 0; row < item->rowCount(); ++row)
            walk(item->child(row));
    };
    for (int row = 0; row < model.rowCount(); ++row)
        walk(model.item(row));
}

} // namespace

ExplorerDock::ExplorerDock(ProjectSession* session, QWidget* parent)
    : QDockWidget(parent), project_(session) {
    setWindowTitle(tr("Explorer"));
    setObjectName(QStringLiteral("ExplorerDock"));

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    filterEdit_ = new QLineEdit(body);
    filterEdit_->setObjectName(QStringLiteral("explorerFilter"));
    filterEdit_->setPlaceholderText(tr("Filter objects…"));
    filterEdit_->setClearButtonEnabled(true);
    layout->addWidget(filterEdit_, 0);
    connect(filterEdit_, &QLineEdit::textChanged, this, &ExplorerDock::applyFilter);

    sections_ = new QToolBox(body);
    sections_->setObjectName(QStringLiteral("explorerSections"));
    layout->addWidget(sections_, 1);

    iconProvider_ = std::make_unique<KindIconProvider>();
    fileModel_ = new QFileSystemModel(this);
    // The model only borrows the provider; the destructor sees to the order in which the two go.
    fileModel_->setIconProvider(iconProvider_.get());
    fileModel_->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot);
    // Files that miss the name filter are greyed instead of hidden, which matches the dimming in
    // the typed sections.
    fileModel_->setNameFilterDisables(true);
    fileModel_->setReadOnly(true);

    // The pages are added in the order of the enum, which lets the tool box index be read as a
    // Section and the other way round.
    for (const Section section : {Files, ModelComponents, DataInputs, ProjectObjects}) {
        auto* view = new QTreeView(sections_);
        view->setObjectName(QStringLiteral("explorerView%1").arg(int(section)));
        view->setHeaderHidden(true);
        view->setUniformRowHeights(true);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setAnimated(true);
        // Activation decides what a double click on a folder does; the view's own toggle on
        // double click would undo it.
        view->setExpandsOnDoubleClick(false);
        // Column 0 is the name; size, type and date are hidden so that Files looks like the
        // one-column typed sections.
        if (section == Files) {
            view->setModel(fileModel_);
            for (int column = 1; column < fileModel_->columnCount(); ++column)
                view->hideColumn(column);
        } else {
            typedModels_[section] = new QStandardItemModel(this);
            view->setModel(typedModels_[section]);
        }
        connect(view, &QAbstractItemView::activated, this,
                [this, section](const QModelIndex& index) { activate(index, section); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, section](const QPoint& pos) { showContextMenu(section, pos); });
        // This has to follow setModel, which gives the view a new selection model; a connection
        // made earlier would listen to the old one.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { emit currentPathChanged(currentPath()); });
        sections_->addItem(view, sectionTitle(section));
        views_[section] = view;
    }

    // Set before the connection below, so choosing the first page does not run the filter or
    // announce a path during construction.
    sections_->setCurrentIndex(ModelComponents);
    // Each view keeps its own current item, so a change of page changes the current path even
    // though no view's selection moved.
    connect(sections_, &QToolBox::currentChanged, this, [this] {
        applyFilter();
        emit currentPathChanged(currentPath());
    });
    setWidget(body);

    setEnabled(false);
    connect(project_, &ProjectSession::opened, this, &ExplorerDock::onProjectOpened);
    connect(project_, &ProjectSession::closed, this, &ExplorerDock::onProjectClosed);
    connect(project_, &ProjectSession::scanFinished, this, &ExplorerDock::rebuildTypedModels);
}

// Members are destroyed before the base class deletes the child objects, so left alone the
// provider would go first. Deleting the model here also takes it off the list of children, so it
// is not deleted twice.
ExplorerDock::~ExplorerDock() {
    // The model asks the provider for icons until it is gone.
    delete fileModel_;
    fileModel_ = nullptr;
    iconProvider_.reset();
}

ExplorerDock::Section ExplorerDock::currentSection() const {
    return Section(sections_->currentIndex());
}

void ExplorerDock::setCurrentSection(Section section) {
    if (section < Files || section > ProjectObjects)
        return;
    sections_->setCurrentIndex(section);
}

void ExplorerDock::focusFilter() {
    raise();
    filterEdit_->setFocus(Qt::OtherFocusReason);
    filterEdit_->selectAll();
}

QString ExplorerDock::filterText() const {
    return filterEdit_->text();
}

void ExplorerDock::setFilterText(const QString& text) {
    // A changed text fires textChanged, which runs the filter; no separate call is needed.
    filterEdit_->setText(text);
}

QTreeView* ExplorerDock::treeView(Section section) const {
    if (section < Files || section > ProjectObjects)
        return nullptr;
    return views_[section];
}

QStandardItemModel* ExplorerDock::typedModel(Section section) const {
    if (section < Files || section > ProjectObjects)
        return nullptr;
    return typedModels_[section];
}

QString ExplorerDock::pathOf(const QModelIndex& index, Section section) const {
    if (!index.isValid())
        return {};
    if (section == Files)
        return fileModel_->filePath(index);
    return index.data(PathRole).toString();
}

QString ExplorerDock::currentPath() const {
    const Section section = currentSection();
    return pathOf(views_[section]->currentIndex(), section);
}

void ExplorerDock::selectPath(const QString& path) {
    const Section section = currentSection();
    QTreeView* view = views_[section];
    QModelIndex found;
    if (section == Files) {
        found = fileModel_->index(path);
    } else {
        // The search starts at the first top-level item, goes down into children and stops at the
        // first hit. The comparison is exact, so the path must be spelled as the item stores it,
        // case included.
        const QModelIndexList matches =
            typedModels_[section]->match(typedModels_[section]->index(0, 0), PathRole, path, 1,
                                         Qt::MatchExactly | Qt::MatchRecursive);
        if (!matches.isEmpty())
            found = matches.first();
    }
    if (!found.isValid())
        return;
    view->setCurrentIndex(found);
    // Scrolling also opens collapsed parents, so the item is visible even deep inside a closed
    // group.
    view->scrollTo(found, QAbstractItemView::EnsureVisible);
}

void ExplorerDock::onProjectOpened() {
    iconProvider_->setProjectRoot(project_->root());
    // setRootPath returns the index of the project folder; making it the view's root shows the
    // folder's contents at the top level.
    views_[Files]->setRootIndex(fileModel_->setRootPath(project_->root()));
    firstBuild_ = true;
    setEnabled(true);
}

void ExplorerDock::onProjectClosed() {
    iconProvider_->setProjectRoot(QString());
    views_[Files]->setRootIndex(fileModel_->setRootPath(QString()));
    // Emptying the models drops the expansion state too: the next rebuild finds no items to take
    // keys from.
    for (const Section section : kTypedSections)
        typedModels_[section]->clear();
    // A filter typed for this project would grey most of the next one.
    filterEdit_->clear();
    setEnabled(false);
}

void ExplorerDock::rebuildTypedModels() {
    // Taken before the models are cleared, because clearing them loses the current item.
    const QString remembered = currentPath();
    for (const Section section : kTypedSections) {
        // Expansion belongs to the items about to be destroyed, so it is saved by key first and
        // put back on the new items that carry the same keys.
        const QSet<QString> keys = expandedKeys(section);
        QStandardItemModel* model = typedModels_[section];
        model->clear();
        switch (section) {
        case ModelComponents:
            buildModelSection(model);
            break;
        case DataInputs:
            buildDataSection(model);
            break;
        default:
            buildProjectSection(model);
            break;
        }
        restoreExpanded(section, keys);
    }
    // Reset only after the loop, so that all three sections get their groups opened on the first
    // build. Later scans leave a group the user closed as it was.
    firstBuild_ = false;
    // New items start undimmed, so the filter has to run again after each rebuild.
    applyFilter();
    if (!remembered.isEmpty())
        selectPath(remembered);
}

QSet<QString> ExplorerDock::expandedKeys(Section section) const {
    QSet<QString> keys;
    const QTreeView* view = views_[section];
    forEachItem(*typedModels_[section], [&](QStandardItem* item) {
        if (view->isExpanded(item->index()))
            keys.insert(item->data(KeyRole).toString());
    });
    return keys;
}

void ExplorerDock::restoreExpanded(Section section, const QSet<QString>& keys) {
    QTreeView* view = views_[section];
    forEachItem(*typedModels_[section], [&](QStandardItem* item) {
        const bool topLevel = item->parent() == nullptr;
        if (keys.contains(item->data(KeyRole).toString()) || (firstBuild_ && topLevel))
            view->expand(item->index());
    });
}

void ExplorerDock::applyFilter() {
    const QString text = filterEdit_->text().trimmed();
    // The text "abc" becomes the pattern "*abc*", a match anywhere in the name. Text of blanks
    // only is trimmed away and counts as no filter.
    fileModel_->setNameFilters(text.isEmpty() ? QStringList()
                                              : QStringList{QLatin1Char('*') + text + u'*'});
    for (const Section section : kTypedSections) {
        QStandardItemModel* model = typedModels_[section];
        for (int row = 0; row < model->rowCount(); ++row)
            filterItem(model->item(row), text, section);
    }
}

bool ExplorerDock::filterItem(QStandardItem* item, const QString& text, Section section) {
    bool childMatched = false;
    for (int row = 0; row < item->rowCount(); ++row)
        childMatched = filterItem(item->child(row), text, section) || childMatched;
    // Without a filter the colour is cleared and nothing is expanded. The children were handled by
    // the loop above.
    if (text.isEmpty()) {
        item->setData(QVariant(), Qt::ForegroundRole);
        return true;
    }
    // A group is compared by its title without the count, so typing "12" does not match a group
    // merely because it holds 12 items.
    const QString compared =
        item->data(IsGroupRole).toBool() ? item->data(TitleRole).toString() : item->text();
    const bool matched = childMatched || compared.contains(text, Qt::CaseInsensitive);
    if (matched)
        item->setData(QVariant(), Qt::ForegroundRole);
    else
        item->setData(palette().brush(QPalette::Disabled, QPalette::Text), Qt::ForegroundRole);
    // Only a match further down opens the item; its own match does not. Nothing is collapsed again
    // when the filter changes.
    if (childMatched)
        views_[section]->expand(item->index());
    return matched;
}

} // namespace kivo::studio
