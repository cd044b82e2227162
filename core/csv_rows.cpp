/*
 * Stores and edits table rows as three lists: the joined text, the cell ends and one span per row.
 * Rows handed in as lists or views enter through place, which only appends, and the order of the
 * spans alone decides the order of the rows. Changes to single rows leave their old space behind
 * and count it, while column changes and padding lay out the whole table again through rebuild.
 * Any change may move the text, so views taken earlier must not be used after it.
 */
#include "core/csv_rows.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {

// The views point into the strings of the given list, so the list must outlive them.
std::vector<QStringView> viewsOf(const QStringList& cells) {
    return {cells.cbegin(), cells.cend()};
}

} // namespace

CsvRows::CsvRows(const QList<QStringList>& rows) {
    *this = rows;
}

CsvRows::CsvRows(QString text, std::vector<std::uint32_t> ends, std::vector<Span> spans)
    : text_(std::move(text)), ends_(std::move(ends)), spans_(std::move(spans)) {}

// Starting from an empty object also clears the unused counters, which would otherwise describe
// text that is gone.
CsvRows& CsvRows::operator=(const QList<QStringList>& rows) {
    *this = CsvRows();
    spans_.reserve(std::size_t(rows.size()));
    for (const QStringList& cells : rows) {
        spans_.push_back(place(viewsOf(cells)));
    }
    return *this;
}

CsvRows::operator QList<QStringList>() const {
    QList<QStringList> rows;
    rows.reserve(size());
    for (qsizetype row = 0; row < size(); ++row) {
        rows.append(at(row));
    }
    return rows;
}

// Ends count from the row's own start, so the first cell begins at 0 and each later one where its
// neighbour ended. For a row "ab", "", "c" whose text begins at 10 the ends are 2, 2, 3, and
// column 2 covers [12, 13). The row itself is not checked.
QStringView CsvRows::cell(qsizetype row, qsizetype column) const {
    const Span& span = spans_[std::size_t(row)];
    if (column < 0 || column >= span.width) {
        return {};
    }
    const std::size_t end = std::size_t(span.firstEnd + column);
    const qsizetype start = column == 0 ? 0 : qsizetype(ends_[end - 1]);
    return QStringView(text_).sliced(span.text + start, qsizetype(ends_[end]) - start);
}

void CsvRows::viewRow(qsizetype row, std::vector<QStringView>& cells) const {
    const qsizetype width = spans_[std::size_t(row)].width;
    cells.resize(std::size_t(width));
    for (qsizetype column = 0; column < width; ++column) {
        cells[std::size_t(column)] = cell(row, column);
    }
}

QStringList CsvRows::at(qsizetype row) const {
    QStringList cells;
    cells.reserve(width(row));
    for (qsizetype column = 0; column < width(row); ++column) {
        cells.append(cell(row, column).toString());
    }
    return cells;
}

CsvRows::RowRef CsvRows::operator[](qsizetype row) {
    return {*this, row};
}

CsvRows::const_iterator CsvRows::begin() const {
    return {*this, 0};
}

CsvRows::const_iterator CsvRows::end() const {
    return {*this, size()};
}

// Returns the span without listing it: the caller must put it into spans_, or the appended text
// belongs to no row.
CsvRows::Span CsvRows::place(const std::vector<QStringView>& cells) {
    // The cells may view this very text, which grows below: they are gathered first.
    QString joined;
    std::vector<std::uint32_t> ends;
    ends.reserve(cells.size());
    for (const QStringView cell : cells) {
        joined.append(cell);
        ends.push_back(std::uint32_t(joined.size()));
    }
    const Span span{text_.size(), qsizetype(ends_.size()), qsizetype(cells.size())};
    text_.append(joined);
    ends_.insert(ends_.end(), ends.begin(), ends.end());
    return span;
}

// A row's last end equals its length in characters; a row without cells has no end to read. The
// ends stay in the list, since later spans index past them.
void CsvRows::forget(const Span& span) {
    if (span.width > 0) {
        unusedText_ += qsizetype(ends_[std::size_t(span.firstEnd + span.width - 1)]);
    }
    unusedEnds_ += span.width;
}

// With 100000 characters in use, 80000 unused ones stay and 100001 trigger a rebuild; with 10000
// in use the floor of 65536 decides. Each rebuild thus follows at least as much waste as it copies
// of the list that set it off.
void CsvRows::reclaimIfWasteful() {
    constexpr qsizetype kSmallestReclaim = 1 << 16;
    const qsizetype usedText = text_.size() - unusedText_;
    const qsizetype usedEnds = qsizetype(ends_.size()) - unusedEnds_;
    if (unusedText_ > std::max(kSmallestReclaim, usedText) ||
        unusedEnds_ > std::max(kSmallestReclaim, usedEnds)) {
        rebuild([](qsizetype, std::vector<QStringView>&) {});
    }
}

// The views handed to change point into the old text, which must stay untouched until every row is
// copied; only then does the fresh object replace it, bringing unused counters of zero.
template <typename Change> void CsvRows::rebuild(Change change) {
    CsvRows fresh;
    fresh.spans_.reserve(spans_.size());
    std::vector<QStringView> cells;
    for (qsizetype row = 0; row < size(); ++row) {
        viewRow(row, cells);
        change(row, cells);
        fresh.spans_.push_back(fresh.place(cells));
    }
    *this = std::move(fresh);
}

// Accepts positions from 0 to size(), the latter appending. Only spans shift; the new text goes at
// the end wherever the row is put.
void CsvRows::insert(qsizetype position, const QStringList& cells) {
    const Span span = place(viewsOf(cells));
    spans_.insert(spans_.begin() + position, span);
}

void CsvRows::replace(qsizetype row, const QStringList& cells) {
    rewrite(row, viewsOf(cells));
}

void CsvRows::setCell(qsizetype row, qsizetype column, QStringView text) {
    std::vector<QStringView> cells;
    viewRow(row, cells);
    if (qsizetype(cells.size()) <= column) {
        cells.resize(std::size_t(column + 1));
    }
    cells[std::size_t(column)] = text;
    rewrite(row, cells);
}

// The new span must be in place before reclaiming, because a rebuild copies whatever the spans
// name at that moment. It also ends the life of the views in cells.
void CsvRows::rewrite(qsizetype row, const std::vector<QStringView>& cells) {
    const Span old = spans_[std::size_t(row)];
    spans_[std::size_t(row)] = place(cells);
    forget(old);
    reclaimIfWasteful();
}

// The spans are counted as unused before the erase, while they can still be read.
void CsvRows::remove(qsizetype first, qsizetype count) {
    const auto from = spans_.begin() + first;
    std::for_each(from, from + count, [this](const Span& span) { forget(span); });
    spans_.erase(from, from + count);
    reclaimIfWasteful();
}

void CsvRows::insertColumn(qsizetype position) {
    rebuild([position](qsizetype, std::vector<QStringView>& cells) {
        // A row of two cells asked for position 3 gets its empty cell at index 2 and ends up three
        // wide; it is not padded up to the position.
        const qsizetype at = std::min<qsizetype>(position, qsizetype(cells.size()));
        cells.insert(cells.begin() + at, QStringView());
    });
}

void CsvRows::removeColumn(qsizetype column) {
    rebuild([column](qsizetype, std::vector<QStringView>& cells) {
        if (qsizetype(cells.size()) > column) {
            cells.erase(cells.begin() + column);
        }
    });
}

// Rows already wider than width keep all their cells, and a table with no narrower row is not
// rebuilt.
void CsvRows::padTo(qsizetype width) {
    const bool narrower = std::any_of(spans_.begin(), spans_.end(),
                                      [width](const Span& span) { return span.width < width; });
    if (narrower) {
        rebuild([width](qsizetype, std::vector<QStringView>& cells) {
            cells.resize(std::max(cells.size(), std::size_t(width)));
        });
    }
}

// Compares cell texts, not storage, so tables with different edit histories can be equal. Widths
// count: a trailing empty cell makes two rows differ.
bool operator==(const CsvRows& a, const CsvRows& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype row = 0; row < a.size(); ++row) {
        if (a.width(row) != b.width(row)) {
            return false;
        }
        for (qsizetype column = 0; column < a.width(row); ++column) {
            if (a.cell(row, column) != b.cell(row, column)) {
                return false;
            }
        }
    }
    return true;
}

bool operator==(const CsvRows& a, const QList<QStringList>& b) {
    // Comparing the sizes first spares packing the whole list when they differ.
    return a.size() == b.size() && a == CsvRows(b);
}

CsvRows::RowRef& CsvRows::RowRef::operator=(const QStringList& cells) {
    rows_->replace(row_, cells);
    return *this;
}

CsvRows::CellRef& CsvRows::CellRef::operator=(const QString& text) {
    rows_->setCell(row_, column_, text);
    return *this;
}

} // namespace kivo
