#pragma once

#include "core/text_lines.h"

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kivo {

// Hands the lines of a table's text, in order, to a visitor; false when the text could not be
// read whole, or no longer is what an earlier reading found.
using TableLines = std::function<bool(const LineVisitor& visit)>;

// The table of a model point file read straight from its bytes, when they are plain: ASCII
// only, no double quote, and carriage returns only before line feeds. Plain bytes make the
// same table as CsvDocument::parse with a header line, so the points read from its cells are
// the same; but no text is made per cell and no list per row, and the bytes are never
// decoded or held as a whole. Portfolios written by this system and by most tools are plain.
class PlainTable {
public:
    // The table of plain bytes, or nothing for bytes that need the full parser. `delimiter`
    // is the separator, or the null character to detect it. The table views the bytes.
    static std::optional<PlainTable> scan(QByteArrayView bytes, QChar delimiter);
    // The same for a text read line by line (twice: once here and once for the rows); nothing
    // also when the text cannot be read.
    static std::optional<PlainTable> scan(TableLines lines, QChar delimiter);

    // The first record's cells; the records after it are the rows.
    const QStringList& header() const { return header_; }
    std::int64_t rowCount() const { return records_ - (records_ > 0 ? 1 : 0); }
    // Cells in all records, the header's included, and the widest record's cell count.
    std::int64_t cells() const { return cells_; }
    std::int64_t records() const { return records_; }
    std::int64_t width() const { return width_; }

    // Calls `visit` with each row's index from 0 and its cells, which stay valid only during
    // the call; stops at the first call that returns false. Fails (false) when the text can no
    // longer be read as it was scanned; the calls made are then void.
    bool forEachRow(
        const std::function<bool(std::int64_t row, const std::vector<QStringView>& cells)>& visit)
        const;

private:
    PlainTable(TableLines lines, char delimiter) : lines_(std::move(lines)), delimiter_(delimiter) {}

    TableLines lines_;
    char delimiter_;
    QStringList header_;
    std::int64_t records_ = 0;
    std::int64_t cells_ = 0;
    std::int64_t width_ = 0;
};

// The table lines of the RPT layout from the lines of its file: the header's and the rows'
// cells. Fails on what the layout does not allow (the whole reading names it).
TableLines rptTableLines(TableLines fileLines);

} // namespace kivo
