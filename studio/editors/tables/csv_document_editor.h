#pragma once

#include "studio/editors/document_editor.h"

#include "core/csv_document.h"
#include "core/outcome.h"

class QLabel;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace kivo::studio {

class CsvTableModel;

// The editor tab of a delimited text file: a grid over the file's table with commands for
// rows and columns, a line of warnings about the header, and a status text naming the size
// and the dialect. The file is written back in the dialect it was read in. Subclasses change
// how bytes become a table and back. GUI thread.
class CsvDocumentEditor : public DocumentEditor {
    Q_OBJECT

public:
    // Files above this size are refused before they are read.
    static constexpr qint64 kFileLimit = 100LL * 1024 * 1024;
    // The most header problems the warnings line names; it counts the others.
    static constexpr qsizetype kShownWarnings = 6;

    CsvDocumentEditor(const QString& path, ObjectKind kind, QWidget* parent);

    // False for a file that is not valid UTF-8 text, which is shown read-only.
    bool canSave() const override;
    QString statusText() const override;

    // The grid's commands; those that need a current cell or a selection do nothing without.
    void addRow();
    void deleteRows();
    void addColumn();
    void deleteColumn();
    void renameColumn(int column);

    void refreshHeaderWarnings();

    // Places a widget between the header warnings line and the grid.
    void insertAboveGrid(QWidget* widget);

    const CsvDocument& document() const;

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

    virtual Outcome<CsvDocument> parseBytes(const QByteArray& bytes);
    virtual QByteArray serializeDocument(const CsvDocument& document) const;
    // After every successful load and every edit.
    virtual void documentChanged();

private:
    void reactToEdit();

    CsvTableModel* model_;
    QVBoxLayout* contentLayout_;
    QLabel* encodingNotice_;
    QToolBar* toolbar_;
    QLabel* headerWarnings_;
    QTableView* grid_;
};

} // namespace kivo::studio
