/*
 * Lifts the length limit of line edits, in `acceptWholeText` for one line edit and in the delegate
 * for those its base class creates.
 */
#include "studio/editors/tables/whole_text_delegate.h"

#include <QLineEdit>

#include <limits>

namespace kivo::studio {

void acceptWholeText(QLineEdit* edit) {
    edit->setMaxLength(std::numeric_limits<int>::max());
}

WholeTextDelegate::WholeTextDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* WholeTextDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An editor of another kind, or none, fails the cast and is returned as it came.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        acceptWholeText(line);
    return editor;
}

} // namespace kivo::studio
