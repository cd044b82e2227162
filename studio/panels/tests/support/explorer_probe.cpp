/*
 * Turns an item tree into text that a test can compare, and drives its view with synthetic mouse
 * events. Reading goes through walk(), a depth-first recursion over the first column. Clicking
 * goes through pointOf(), which waits until a row has settled before its centre is used.
 * openContextMenu() schedules its reader before it sends the event, because a menu with its own
 * event loop keeps the caller from going on until it closes.
 */
#include "studio/panels/tests/support/explorer_probe.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio::test {

namespace {

// Visits an item before its children. Only rows the model already reports are seen: walk() never
// calls fetchMore(), so a branch that loads lazily shows what it has loaded so far.
void walk(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
          const std::function<bool(const QModelIndex&, int)>& visit) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (!visit(index, depth))
            return;
        walk(model, index, depth + 1, visit);
    }
}

// A submenu's own title never matches; the search goes into it instead. Texts are compared as they
// were set, so an "&" that marks a mnemonic has to be part of `text`.
QAction* findAction(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->menu() != nullptr) {
            if (QAction* inner = findAction(*action->menu(), text))
                return inner;
        } else if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

QStringList treeLines(const QAbstractItemModel& model) {
    QStringList lines;
    walk(model, {}, 0, [&](const QModelIndex& index, int depth) {
        // An item at depth 2 gets four spaces, one at depth 0 none.
        lines << QString(depth * 2, u' ') + index.data().toString();
        return true;
    });
    return lines;
}

QModelIndex findText(const QAbstractItemModel& model, const QString& text) {
    QModelIndex found;
    walk(model, {}, 0, [&](const QModelIndex& index, int) {
        if (!found.isValid() && index.data().toString() == text)
            found = index;
        return true;
    });
    return found;
}

QPoint pointOf(QTreeView& view, const QModelIndex& index) {
    // A view that is animating ignores clicks, so the parents open without animation; a folder
    // of the Files tree fills in the background, so the row is where it stays once the view
    // finds it under its own centre.
    const bool animated = view.isAnimated();
    view.setAnimated(false);
    QPoint centre;
    // Each attempt scrolls again, since rows that arrive above the item move it. qWaitFor()
    // handles events between attempts, which lets those rows come in.
    const bool placed = QTest::qWaitFor(
        [&] {
            view.scrollTo(index);
            centre = view.visualRect(index).center();
            return view.indexAt(centre) == index;
        },
        30000);
    if (!placed)
        ADD_FAILURE() << "the row never came to rest under the view's centre";
    view.setAnimated(animated);
    return centre;
}

void doubleClick(QTreeView& view, const QModelIndex& index) {
    // Computed once, so that both clicks land on the same pixel.
    const QPoint point = pointOf(view, index);
    // A double click arrives after the press and release of a first click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point);
}

MenuCapture openContextMenu(QTreeView& view, const QPoint& pos, const QString& choose) {
    MenuCapture capture;
    bool looked = false;
    // The menu runs its own event loop; it is read from inside it.
    QTimer::singleShot(0, &view, [&] {
        // Set even when no menu is open, since the loop at the end waits for it. The locals
        // captured by reference stay alive because the function cannot return before this has run.
        looked = true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        capture.shown = true;
        for (QAction* action : menu->actions()) {
            if (!action->isVisible() || !action->isEnabled())
                continue;
            if (action->isSeparator()) {
                capture.entries << QStringLiteral("|");
            } else if (action->menu() != nullptr) {
                capture.entries << action->text() + QStringLiteral(" ▸");
                // Unlike the entries of the menu itself, those of a submenu are listed whether or
                // not they are enabled or visible.
                for (QAction* inner : action->menu()->actions())
                    capture.submenu << inner->text();
            } else {
                capture.entries << action->text();
            }
        }
        // Looked up while the menu is still open but triggered after close(), so the action does
        // not run under an open popup.
        QAction* chosen = choose.isEmpty() ? nullptr : findAction(*menu, choose);
        menu->close();
        if (chosen != nullptr)
            chosen->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view.viewport(), &event);
    // If the event opened no menu loop, the timer has not fired yet; handling events here lets it
    // run, and `shown` stays false.
    while (!looked)
        QApplication::processEvents();
    return capture;
}

} // namespace kivo::studio::test
