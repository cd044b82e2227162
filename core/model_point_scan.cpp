#include "core/model_point_scan.h"

#include "core/csv_dialect.h"

#include <algorithm>

namespace kivo {

namespace {

// Bytes the plain reading cannot take: anything outside ASCII (a byte-order mark, UTF-8 text,
// invalid bytes), quotes, and carriage returns that do not end a line before its line feed.
bool isPlain(QByteArrayView bytes) {
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x80 || byte == '"' || (byte == '\r' && (i + 1 == size || data[i + 1] != '\n')))
            return false;
    }
    return true;
}

// Calls `cell` with the start and length of each cell of a line.
template <typename Visit> void forEachCell(QByteArrayView line, char delimiter, Visit cell) {
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == delimiter) {
            cell(start, i - start);
            start = i + 1;
        }
    }
}

} // namespace

std::optional<PlainTable> PlainTable::scan(QByteArrayView bytes, QChar delimiter) {
    if (!isPlain(bytes))
        return std::nullopt;
    const QChar separator = delimiter.isNull() ? csv::detectDelimiter(bytes) : delimiter;
    if (separator.unicode() >= 0x80)
        return std::nullopt;
    PlainTable table(bytes, char(separator.unicode()));
    table.forEachLine([&table](QByteArrayView line) {
        const std::int64_t cells = line.count(table.delimiter_) + 1;
        if (table.records_ == 0) {
            forEachCell(line, table.delimiter_, [&](qsizetype start, qsizetype length) {
                table.header_.append(QString::fromLatin1(line.sliced(start, length)));
            });
        }
        ++table.records_;
        table.cells_ += cells;
        table.width_ = std::max(table.width_, cells);
        return true;
    });
    return table;
}

void PlainTable::forEachLine(const std::function<bool(QByteArrayView line)>& visit) const {
    qsizetype start = 0;
    const qsizetype size = bytes_.size();
    while (start < size) {
        qsizetype end = bytes_.indexOf('\n', start);
        if (end < 0)
            end = size;
        qsizetype lineEnd = end;
        if (lineEnd > start && bytes_[lineEnd - 1] == '\r')
            --lineEnd;
        if (lineEnd > start && !visit(bytes_.sliced(start, lineEnd - start)))
            return;
        start = end + 1;
    }
}

void PlainTable::forEachRow(
    const std::function<bool(std::int64_t row, const std::vector<QStringView>& cells)>& visit)
    const {
    std::vector<char16_t> text;
    std::vector<QStringView> cells;
    std::int64_t record = 0;
    forEachLine([&](QByteArrayView line) {
        if (record++ == 0)
            return true; // the header
        // ASCII widens byte by byte; the cells then view the widened line.
        text.resize(std::size_t(line.size()));
        std::transform(line.begin(), line.end(), text.begin(),
                       [](char byte) { return char16_t(byte); });
        cells.clear();
        forEachCell(line, delimiter_, [&](qsizetype start, qsizetype length) {
            cells.emplace_back(text.data() + start, length);
        });
        return visit(record - 2, cells);
    });
}

} // namespace kivo
