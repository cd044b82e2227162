#pragma once

#include <QStyledItemDelegate>

class QLineEdit;

namespace kivo::studio {

// A line edit holds at most 32,767 characters unless told otherwise, and cuts a longer text it
// is given: accepting it unchanged would then cut the cell or name it edits. Lets `edit` hold
// a text of any length.
void acceptWholeText(QLineEdit* edit);

// The grid's item delegate: a cell's editor takes the cell's whole text, however long.
class WholeTextDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit WholeTextDelegate(QObject* parent);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};

} // namespace kivo::studio
