#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QStringList>

class QAbstractItemModel;
class QTreeView;

// Reading and driving the explorer's views as a user would: their trees as text, items found
// by their text, the context menu opened on an item with its entries read and one chosen.
namespace kivo::studio::test {

// One line per item, depth first, indented by two spaces per level: the item's text.
QStringList treeLines(const QAbstractItemModel& model);

// The first item, depth first, whose display text is exactly `text`; invalid when none.
QModelIndex findText(const QAbstractItemModel& model, const QString& text);

// The centre of the item's row in the view's viewport, after scrolling it into view.
QPoint pointOf(QTreeView& view, const QModelIndex& index);

// Double-clicks the item as a user does.
void doubleClick(QTreeView& view, const QModelIndex& index);

struct MenuCapture {
    bool shown = false;
    // The enabled entries in order: their texts, "|" for a separator, a submenu's title
    // followed by " ▸".
    QStringList entries;
    // The entries of the submenus, by title.
    QStringList submenu;
};

// Asks the view for its context menu at `pos` (viewport coordinates) as a right click does,
// reads the menu and triggers the entry whose text is `choose` (searched in submenus too), or
// closes it when `choose` is empty.
MenuCapture openContextMenu(QTreeView& view, const QPoint& pos, const QString& choose = {});

} // namespace kivo::studio::test
