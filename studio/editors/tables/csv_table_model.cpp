/*
 * Serves the cells and header of one delimited document to Qt views and applies their edits to it.
 * Each change goes through the same stages: check the arguments and the read-only state, change
 * the document, notify the views, then emit `edited`. A refused change returns false with the
 * document untouched and no signal sent. Structural changes sit between Qt's begin and end calls,
 * which views and selections rely on to keep their indexes right.
 */
#include "studio/editors/tables/csv_table_model.h"

#include "core/bounded_text.h"

#include <QFont>

#include <utility>

namespace kivo::studio {

CsvTableModel::CsvTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CsvTableModel::setDocument(CsvDocument document) {
    beginResetModel();
    document_ = std::move(document);
    endResetModel();
}

int CsvTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(document_.rows.size());
}

int CsvTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(document_.header.size());
}

QVariant CsvTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // A view lays out what the display role gives: a cell or a column name of megabytes, whole,
    // would cost seconds at every paint and resize. The edit role gives the whole text.
    switch (role) {
    case Qt::DisplayRole:
        return boundedText(document_.cell(index.row(), index.column()));
    case Qt::EditRole:
        return document_.cell(index.row(), index.column());
    case Qt::TextAlignmentRole: {
        // A number is short; a cut text never reads as one.
        bool number = false;
        // Conversion follows the C locale, so "3.5" goes right, while "1,234" and an empty cell go
        // left.
        boundedText(document_.cell(index.row(), index.column())).toDouble(&number);
        const Qt::Alignment alignment =
            (number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        return QVariant::fromValue(alignment);
    }
    default:
        return {};
    }
}

bool CsvTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || isReadOnly())
        return false;
    const QString text = value.toString();
    // Closing a cell editor without a change ends here, so it does not mark the document as
    // edited.
    if (text == document_.cell(index.row(), index.column()))
        return false;
    document_.setCell(index.row(), index.column(), text);
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    emit edited();
    return true;
}

QVariant CsvTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            if (section < 0 || section >= document_.header.size())
                return {};
            const QString& name = document_.header[section];
            return role == Qt::DisplayRole ? boundedText(name) : name;
        }
        if (role == Qt::FontRole) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return {};
    }
    if (role == Qt::DisplayRole)
        return section + 1;
    return {};
}

bool CsvTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                  int role) {
    if (orientation != Qt::Horizontal || role != Qt::EditRole || section < 0 ||
        section >= columnCount() || isReadOnly())
        return false;
    // An equal name is not turned away here as setData does with equal text; renameColumn compares
    // before it calls.
    document_.setHeader(section, value.toString());
    emit headerDataChanged(Qt::Horizontal, section, section);
    emit edited();
    return true;
}

bool CsvTableModel::insertRows(int row, int count, const QModelIndex& parent) {
    // A row equal to rowCount() is allowed and appends.
    if (row < 0 || count < 1 || parent.isValid() || row > rowCount() || isReadOnly())
        return false;
    // Qt takes an inclusive last row: three rows at 5 are announced as 5 to 7. The call must come
    // before the document changes.
    beginInsertRows({}, row, row + count - 1);
    for (int k = 0; k < count; ++k)
        document_.insertRow(row);
    endInsertRows();
    emit edited();
    return true;
}

bool CsvTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    // The sum is widened to 64 bits so that a huge count cannot overflow and pass the test. With
    // five rows, row 3 and count 2 just fit.
    if (row < 0 || count < 1 || parent.isValid() || row + qint64(count) > rowCount() ||
        isReadOnly())
        return false;
    beginRemoveRows({}, row, row + count - 1);
    document_.removeRows(row, count);
    endRemoveRows();
    emit edited();
    return true;
}

bool CsvTableModel::insertColumns(int column, int count, const QModelIndex& parent) {
    if (column < 0 || count < 1 || parent.isValid() || column > columnCount() || isReadOnly())
        return false;
    beginInsertColumns({}, column, column + count - 1);
    for (int k = 0; k < count; ++k) {
        // Numbered after the header's size, not the position, so new names never repeat.
        const QString name = QStringLiteral("column%1").arg(document_.header.size() + 1);
        // Two columns inserted at 1 into a header of four become column5 at position 1 and column6
        // at position 2.
        document_.insertColumn(column + k, name);
    }
    endInsertColumns();
    emit edited();
    return true;
}

bool CsvTableModel::removeColumns(int column, int count, const QModelIndex& parent) {
    if (column < 0 || count < 1 || parent.isValid() || column + qint64(count) > columnCount() ||
        isReadOnly())
        return false;
    beginRemoveColumns({}, column, column + count - 1);
    // Later columns move left after each removal, so the position stays the same: removing 2 to 4
    // takes three removals at 2.
    for (int k = 0; k < count; ++k)
        document_.removeColumn(column);
    endRemoveColumns();
    emit edited();
    return true;
}

Qt::ItemFlags CsvTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Read-only cells can still be selected. The changing methods test the state themselves, since
    // they can be called without regard to these flags.
    return isReadOnly() ? flags : flags | Qt::ItemIsEditable;
}

} // namespace kivo::studio
