#pragma once

#include "core/csv_document.h"

#include <QAbstractTableModel>

namespace kivo::studio {

// Puts one delimited-text document into a table view: rows are the document's data rows,
// columns its header names. Every change made through the model is applied to the document at
// once and announced by `edited`; the model never reads or writes files. Cells and column
// names are displayed cut (boundedText) and edited whole. A read-only
// document refuses every change. GUI thread.
class CsvTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CsvTableModel(QObject* parent);

    // Takes the document over without copying it, inside a model reset; not an edit.
    void setDocument(CsvDocument document);
    const CsvDocument& document() const { return document_; }
    // A document whose bytes were not all UTF-8 is never changed: saving it would replace them.
    bool isReadOnly() const { return !document_.validUtf8; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role) override;
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool insertColumns(int column, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = {}) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // Once after every change made through the model, after the views were told of it.
    void edited();

private:
    CsvDocument document_;
};

} // namespace kivo::studio
