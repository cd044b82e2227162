#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <iterator>
#include <vector>

namespace kivo {

// The rows of a delimited table, each a list of cell texts, held compactly: the characters of
// every cell side by side in one text, and per cell only where it ends. A million rows of a
// dozen cells then cost a few allocations instead of a list per row and a string per cell.
// Reads like a QList<QStringList> (a row read out is a QStringList) and is changed through
// the operations below or through the proxies `rows[r] = list` and `rows[r][c] = text`.
// Changed rows are written anew at the end of the text; the space they left is reclaimed
// once it outweighs the rest.
class CsvRows {
public:
    // Where one row's cells lie: its characters from `text` on, and the ends of its `width`
    // cells (counted from `text`) from `firstEnd` on in the list of ends.
    struct Span {
        qsizetype text;
        qsizetype firstEnd;
        qsizetype width;
    };

    class CellRef;
    class RowRef;
    class const_iterator;
    using iterator = const_iterator;
    using value_type = QStringList;

    CsvRows() = default;
    CsvRows(const QList<QStringList>& rows); // NOLINT: reads where a list of rows is expected
    // Rows whose cells a parser laid out itself: `ends` holds each cell's end, counted from
    // the start of its row in `text`.
    CsvRows(QString text, std::vector<std::uint32_t> ends, std::vector<Span> spans);
    CsvRows& operator=(const QList<QStringList>& rows);
    operator QList<QStringList>() const; // NOLINT

    qsizetype size() const { return qsizetype(spans_.size()); }
    bool isEmpty() const { return spans_.empty(); }
    qsizetype width(qsizetype row) const { return spans_[std::size_t(row)].width; }
    // The text of a cell of a valid row, empty beyond the row's width; valid until the next
    // change.
    QStringView cell(qsizetype row, qsizetype column) const;
    // Every cell of a valid row, as views valid until the next change.
    void viewRow(qsizetype row, std::vector<QStringView>& cells) const;

    QStringList at(qsizetype row) const;
    QStringList operator[](qsizetype row) const { return at(row); }
    RowRef operator[](qsizetype row);
    QStringList front() const { return at(0); }
    QStringList back() const { return at(size() - 1); }
    QStringList first() const { return front(); }
    QStringList last() const { return back(); }
    qsizetype count() const { return size(); }
    const_iterator begin() const;
    const_iterator end() const;

    void append(const QStringList& cells) { insert(size(), cells); }
    void insert(qsizetype position, const QStringList& cells);
    void replace(qsizetype row, const QStringList& cells);
    // Widens the row with empty cells when it has no such column.
    void setCell(qsizetype row, qsizetype column, QStringView text);
    void remove(qsizetype first, qsizetype count);
    // An empty cell at `position` in every row, or at its end when it is narrower.
    void insertColumn(qsizetype position);
    // The cell of `column` leaves every row that has one.
    void removeColumn(qsizetype column);
    // Widens every narrower row with empty cells.
    void padTo(qsizetype width);

    friend bool operator==(const CsvRows& a, const CsvRows& b);
    friend bool operator==(const CsvRows& a, const QList<QStringList>& b);

private:
    Span place(const std::vector<QStringView>& cells);
    void rewrite(qsizetype row, const std::vector<QStringView>& cells);
    // Counts a row's space as unused; reclaimIfWasteful then reclaims it when it is much.
    void forget(const Span& span);
    void reclaimIfWasteful();
    // Lays every row out anew, each as `change` leaves its cells; reclaims all unused space.
    template <typename Change> void rebuild(Change change);

    QString text_;
    std::vector<std::uint32_t> ends_;
    std::vector<Span> spans_;
    qsizetype unusedText_ = 0; // characters and ends of rows written anew or removed
    qsizetype unusedEnds_ = 0;
};

// One cell of a CsvRows read and written as a QString.
class CsvRows::CellRef {
public:
    CellRef(CsvRows& rows, qsizetype row, qsizetype column)
        : rows_(&rows), row_(row), column_(column) {}
    operator QString() const { return rows_->cell(row_, column_).toString(); } // NOLINT
    CellRef& operator=(const QString& text);
    CellRef& operator=(const CellRef& other) { return *this = QString(other); }

private:
    CsvRows* rows_;
    qsizetype row_;
    qsizetype column_;
};

// One row of a CsvRows read and written as a QStringList.
class CsvRows::RowRef {
public:
    RowRef(CsvRows& rows, qsizetype row) : rows_(&rows), row_(row) {}
    operator QStringList() const { return rows_->at(row_); } // NOLINT
    RowRef& operator=(const QStringList& cells);
    RowRef& operator=(const RowRef& other) { return *this = QStringList(other); }
    CellRef operator[](qsizetype column) { return {*rows_, row_, column}; }
    QString operator[](qsizetype column) const { return rows_->cell(row_, column).toString(); }
    qsizetype size() const { return rows_->width(row_); }
    QString front() const { return (*this)[0]; }
    QString back() const { return (*this)[size() - 1]; }

    friend bool operator==(const RowRef& row, const QStringList& cells) {
        return QStringList(row) == cells;
    }

private:
    CsvRows* rows_;
    qsizetype row_;
};

class CsvRows::const_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = QStringList;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = QStringList;

    const_iterator(const CsvRows& rows, qsizetype row) : rows_(&rows), row_(row) {}
    QStringList operator*() const { return rows_->at(row_); }
    const_iterator& operator++() {
        ++row_;
        return *this;
    }
    bool operator==(const const_iterator& other) const { return row_ == other.row_; }

private:
    const CsvRows* rows_;
    qsizetype row_;
};

} // namespace kivo
