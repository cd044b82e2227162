/*
 * Loads a delimited file into a table model, shows it in a grid and turns the model's document
 * back into bytes for saving. Bytes come in through the virtual parseBytes and go out through
 * serializeDocument, so a subclass can change the file's form and leave reading, writing and
 * widgets to this class. Commands change the table through the model, whose `edited` signal leads
 * to reactToEdit; that marks the tab modified and refreshes what depends on the table. A load
 * makes the same refreshes without marking anything. The model's read-only state decides whether
 * the tab can save.
 */
#include "studio/editors/tables/csv_document_editor.h"

#include "studio/editors/tables/csv_table_model.h"
#include "studio/editors/tables/whole_text_delegate.h"

#include "core/file_io.h"
#include "studio/plain_text.h"

#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::studio {

namespace {

// The rows of a selection as ascending runs of neighbouring rows [first, last].
std::vector<std::pair<int, int>> selectedRowRuns(const QItemSelection& selection) {
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selection)
        ranges.emplace_back(range.top(), range.bottom());
    // A selection lists its ranges in no useful order, and ranges over different columns can
    // repeat or overlap rows. Sorting by first row lets one pass join them.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> runs;
    for (const auto& [first, last] : ranges) {
        // Adjoining ranges join as well as overlapping ones: [5,6], [2,3], [4,4] sort to [2,3],
        // [4,4], [5,6] and end as the one run [2,6], while [2,3] and [5,6] stay apart because 5 is
        // above 3 + 1. The maximum keeps the longer end when a range lies inside the run, as [3,4]
        // does in [2,9].
        if (!runs.empty() && first <= runs.back().second + 1)
            runs.back().second = std::max(runs.back().second, last);
        else
            runs.emplace_back(first, last);
    }
    return runs;
}

} // namespace

// Stacks the encoding notice, toolbar, header warnings and grid from top to bottom. The grid alone
// has a stretch factor, so it takes the spare height.
CsvDocumentEditor::CsvDocumentEditor(const QString& path, ObjectKind kind, QWidget* parent)
    : DocumentEditor(path, kind, parent), model_(new CsvTableModel(this)) {
    auto* content = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);

    encodingNotice_ = makeEncodingNotice(content);
    contentLayout_->addWidget(encodingNotice_);

    toolbar_ = new QToolBar(content);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* addRowAction = toolbar_->addAction(tr("Add Row"), this, &CsvDocumentEditor::addRow);
    addRowAction->setShortcut(
        QKeySequence(QStringLiteral("Ctrl+Shift+="), QKeySequence::NativeText));
    toolbar_->addAction(tr("Delete Rows"), this, &CsvDocumentEditor::deleteRows);
    toolbar_->addSeparator();
    toolbar_->addAction(tr("Add Column"), this, &CsvDocumentEditor::addColumn);
    toolbar_->addAction(tr("Delete Column"), this, &CsvDocumentEditor::deleteColumn);
    toolbar_->addAction(tr("Rename Column…"), this, [this] {
        const QModelIndex current = grid_->currentIndex();
        if (current.isValid())
            renameColumn(current.column());
    });
    contentLayout_->addWidget(toolbar_);

    headerWarnings_ = new QLabel(content);
    headerWarnings_->setContentsMargins(8, 3, 8, 3);
    headerWarnings_->setStyleSheet(QStringLiteral("color: #b26a00;"));
    // The warnings quote column names from the file, which are shown as written, never as
    // markup.
    headerWarnings_->setTextFormat(Qt::PlainText);
    // The line wraps within the page's width and never asks for more.
    headerWarnings_->setWordWrap(true);
    headerWarnings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerWarnings_->hide();
    contentLayout_->addWidget(headerWarnings_);

    grid_ = new QTableView(content);
    grid_->setObjectName(QStringLiteral("csvView"));
    grid_->setModel(model_);
    grid_->setItemDelegate(new WholeTextDelegate(grid_));
    grid_->setAlternatingRowColors(true);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->horizontalHeader()->setSectionsMovable(false);
    grid_->horizontalHeader()->setDefaultSectionSize(110);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->setToolTip(tr("Double-click a column header to rename it."));
    connect(grid_->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            &CsvDocumentEditor::renameColumn);
    contentLayout_->addWidget(grid_, 1);

    // Setting a document resets the model without emitting `edited`, so a load does not pass
    // through this connection and leaves the modified mark alone.
    connect(model_, &CsvTableModel::edited, this, &CsvDocumentEditor::reactToEdit);
    setContentWidget(content);
}

const CsvDocument& CsvDocumentEditor::document() const {
    return model_->document();
}

void CsvDocumentEditor::insertAboveGrid(QWidget* widget) {
    // The widget takes the grid's place in the layout and pushes the grid down, so a second one
    // lands below the first. Stretch 0 leaves the spare height to the grid.
    contentLayout_->insertWidget(contentLayout_->indexOf(grid_), widget, 0);
}

bool CsvDocumentEditor::canSave() const {
    return !model_->isReadOnly();
}

QString CsvDocumentEditor::statusText() const {
    const CsvDocument& table = document();
    QString delimiter;
    switch (table.delimiter.unicode()) {
    case u'|':
        delimiter = tr("Pipe");
        break;
    case u';':
        delimiter = tr("Semicolon");
        break;
    case u'\t':
        delimiter = tr("Tab");
        break;
    default:
        delimiter = tr("Comma");
        break;
    }
    // The `crlf` flag is tested first and wins if `loneCr` is set too; LF is what remains when
    // neither is.
    return tr("%L1 rows × %2 columns · %3 · %4")
        .arg(QLocale().toString(qint64(table.rows.size())), QString::number(table.header.size()),
             delimiter,
             table.crlf     ? QStringLiteral("CRLF")
             : table.loneCr ? QStringLiteral("CR")
                            : QStringLiteral("LF"));
}

void CsvDocumentEditor::addRow() {
    const QModelIndex current = grid_->currentIndex();
    // The new row goes below the current one, so row 4 gives target 5; without a current cell it
    // goes after the last row.
    const int target = current.isValid() ? current.row() + 1 : model_->rowCount();
    model_->insertRows(target, 1);
    // Making the new row current lets repeated calls add rows downwards, in the same column.
    grid_->setCurrentIndex(model_->index(target, current.isValid() ? current.column() : 0));
}

void CsvDocumentEditor::deleteRows() {
    // Neighbouring rows leave in one removal, the highest run first, so that the rows still
    // to go keep their numbers and a large selection is not removed row by row.
    const auto runs = selectedRowRuns(grid_->selectionModel()->selection());
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        model_->removeRows(run->first, run->second - run->first + 1);
}

void CsvDocumentEditor::addColumn() {
    const QModelIndex current = grid_->currentIndex();
    const int target = current.isValid() ? current.column() + 1 : model_->columnCount();
    // A refused insertion opens no prompt. Cancelling the prompt keeps the new column under the
    // name the model gave it.
    if (model_->insertColumns(target, 1))
        renameColumn(target);
}

void CsvDocumentEditor::deleteColumn() {
    const QModelIndex current = grid_->currentIndex();
    if (current.isValid())
        model_->removeColumns(current.column(), 1);
}

void CsvDocumentEditor::renameColumn(int column) {
    // Double-clicks on the header come here directly and are not stopped by the disabled toolbar,
    // so a read-only document has to be turned away here.
    if (column < 0 || column >= model_->columnCount() || model_->isReadOnly())
        return;
    const QString current = model_->headerData(column, Qt::Horizontal, Qt::EditRole).toString();
    QInputDialog prompt(this);
    prompt.setWindowTitle(tr("Rename Column"));
    prompt.setLabelText(tr("Column name:"));
    prompt.setInputMode(QInputDialog::TextInput);
    // The line edit is prepared before the current name is put into it, so that the name meets the
    // changed settings.
    if (auto* edit = prompt.findChild<QLineEdit*>())
        acceptWholeText(edit);
    prompt.setTextValue(current);
    const bool accepted = prompt.exec() == QDialog::Accepted;
    const QString entered = prompt.textValue();
    // The entry is compared before trimming: accepting " age " untouched keeps its blanks and
    // makes no edit, while a changed name loses the blanks at its ends.
    if (accepted && entered != current)
        model_->setHeaderData(column, Qt::Horizontal, entered.trimmed(), Qt::EditRole);
}

void CsvDocumentEditor::refreshHeaderWarnings() {
    const QStringList problems = document().headerProblems();
    // The line names the first few problems and counts the rest, so that a header of thousands
    // of empty names leaves the grid the page; the tool tip lists more of them.
    QString shown = fittedText(
        problems.first(std::min(problems.size(), kShownWarnings)).join(QStringLiteral("  ")));
    // Nine problems give the first six and "… and 3 more." The count is added after fittedText has
    // run, so it is not part of the text being fitted.
    if (problems.size() > kShownWarnings)
        shown += QStringLiteral("  ") + tr("… and %L1 more.").arg(problems.size() - kShownWarnings);
    headerWarnings_->setText(shown);
    headerWarnings_->setToolTip(problems.isEmpty() ? QString()
                                                   : plainToolTip(problems.join(u'\n')));
    headerWarnings_->setVisible(!problems.isEmpty());
}

QString CsvDocumentEditor::loadFromDisk() {
    Outcome<QByteArray> bytes = io::readFile(filePath(), kFileLimit);
    if (!bytes.ok())
        return failureText(bytes.error);
    // A failed read or parse returns its message before the model is touched, so the table shown
    // until then stays. An empty string means success.
    Outcome<CsvDocument> parsed = parseBytes(*bytes);
    if (!parsed.ok())
        return tr("Cannot read %1. %2").arg(title(), failureText(parsed.error));
    bytes = {}; // the file's bytes are not needed beside the table
    // The model must hold the new document before the steps below, which all read the read-only
    // state, the header or the cells from it.
    model_->setDocument(std::move(*parsed));
    encodingNotice_->setVisible(model_->isReadOnly());
    toolbar_->setEnabled(!model_->isReadOnly());
    grid_->resizeColumnsToContents();
    refreshHeaderWarnings();
    documentChanged();
    emit statusTextChanged();
    return {};
}

QString CsvDocumentEditor::saveToDisk() {
    // The virtual serializeDocument supplies the bytes, so a subclass with another file form need
    // not replace this method. The outcome of the write is passed on as it is.
    return io::writeFileAtomic(filePath(), serializeDocument(document()));
}

Outcome<CsvDocument> CsvDocumentEditor::parseBytes(const QByteArray& bytes) {
    // A name ending in .tsv, in any letter case, fixes the delimiter as a tab; for other names a
    // null character is passed, which names no delimiter.
    const bool tabSeparated = filePath().endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive);
    return CsvDocument::parse(bytes, {tabSeparated ? QChar(u'\t') : QChar(), true});
}

QByteArray CsvDocumentEditor::serializeDocument(const CsvDocument& document) const {
    return document.serialize();
}

void CsvDocumentEditor::documentChanged() {}

void CsvDocumentEditor::reactToEdit() {
    // One `edited` signal brings one call, so deleting three separate runs of rows comes through
    // here three times. Work hung on documentChanged should bear being repeated.
    setModified(true);
    refreshHeaderWarnings();
    documentChanged();
    emit statusTextChanged();
}

} // namespace kivo::studio
