#pragma once

#include <QByteArray>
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

// The table of a model point file read straight from its bytes, when they are plain: ASCII
// only, no double quote, and carriage returns only before line feeds. Plain bytes make the
// same table as CsvDocument::parse with a header line, so the points read from its cells are
// the same; but no text is made per cell and no list per row, and the bytes are not decoded
// as a whole. Portfolios written by this system and by most tools are plain.
class PlainTable {
public:
    // The table of plain bytes, or nothing for bytes that need the full parser. `delimiter`
    // is the separator, or the null character to detect it.
    static std::optional<PlainTable> scan(QByteArrayView bytes, QChar delimiter);

    // The first record's cells; the records after it are the rows.
    const QStringList& header() const { return header_; }
    std::int64_t rowCount() const { return records_ - (records_ > 0 ? 1 : 0); }
    // Cells in all records, the header's included, and the widest record's cell count.
    std::int64_t cells() const { return cells_; }
    std::int64_t records() const { return records_; }
    std::int64_t width() const { return width_; }

    // Calls `visit` with each row's index from 0 and its cells, which stay valid only during
    // the call; stops at the first call that returns false.
    void forEachRow(
        const std::function<bool(std::int64_t row, const std::vector<QStringView>& cells)>& visit)
        const;

private:
    PlainTable(QByteArrayView bytes, char delimiter) : bytes_(bytes), delimiter_(delimiter) {}

    // Calls `visit` with each record that is not a blank line; stops when it returns false.
    void forEachLine(const std::function<bool(QByteArrayView line)>& visit) const;

    QByteArrayView bytes_;
    char delimiter_;
    QStringList header_;
    std::int64_t records_ = 0;
    std::int64_t cells_ = 0;
    std::int64_t width_ = 0;
};

} // namespace kivo
