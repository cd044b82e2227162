#include "core/model_point_scan.h"

#include "core/csv_dialect.h"
#include "core/rpt_layout.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {

// A line the plain reading can take: nothing outside ASCII (a byte-order mark, UTF-8 text,
// invalid bytes), no quote, and a carriage return only as the end of a line ended by a line
// feed. Such a line is the record without that carriage return.
std::optional<QByteArrayView> plainRecord(QByteArrayView line, bool ended) {
    const char* data = line.data();
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte >= 0x80 || byte == '"' || (byte == '\r' && (i + 1 < size || !ended)))
            return std::nullopt;
    }
    return ended && line.endsWith('\r') ? line.chopped(1) : line;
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
    const TableLines lines = [bytes](const LineVisitor& visit) {
        forEachLine(bytes, visit);
        return true; // bytes in memory are always read whole
    };
    return scan(lines, delimiter);
}

std::optional<PlainTable> PlainTable::scan(TableLines lines, QChar delimiter) {
    if (delimiter.unicode() >= 0x80)
        return std::nullopt;
    PlainTable table(std::move(lines), char(delimiter.unicode()));
    bool firstLine = true;
    bool plain = true;
    const bool read = table.lines_([&](QByteArrayView line, bool ended) {
        if (std::exchange(firstLine, false) && table.delimiter_ == 0) {
            // Detected from the first line, blank or not, as the document's parser does.
            table.delimiter_ = char(csv::detectDelimiter(line).unicode());
        }
        const std::optional<QByteArrayView> record = plainRecord(line, ended);
        plain = record.has_value();
        if (!plain || record->isEmpty())
            return plain;
        const std::int64_t cells = record->count(table.delimiter_) + 1;
        if (table.records_ == 0) {
            forEachCell(*record, table.delimiter_, [&](qsizetype start, qsizetype length) {
                table.header_.append(QString::fromLatin1(record->sliced(start, length)));
            });
        }
        ++table.records_;
        table.cells_ += cells;
        table.width_ = std::max(table.width_, cells);
        return true;
    });
    if (!read || !plain)
        return std::nullopt;
    return table;
}

bool PlainTable::forEachRow(
    const std::function<bool(std::int64_t row, const std::vector<QStringView>& cells)>& visit)
    const {
    std::vector<char16_t> text;
    std::vector<QStringView> cells;
    std::int64_t record = 0;
    bool asScanned = true;
    const bool read = lines_([&](QByteArrayView line, bool ended) {
        const std::optional<QByteArrayView> plain = plainRecord(line, ended);
        asScanned = plain && (plain->isEmpty() || record < records_);
        if (!asScanned)
            return false; // the text changed since the scan
        if (plain->isEmpty() || record++ == 0)
            return true; // a blank line, or the header
        // ASCII widens byte by byte; the cells then view the widened line.
        text.resize(std::size_t(plain->size()));
        std::transform(plain->begin(), plain->end(), text.begin(),
                       [](char byte) { return char16_t(byte); });
        cells.clear();
        forEachCell(*plain, delimiter_, [&](qsizetype start, qsizetype length) {
            cells.emplace_back(text.data() + start, length);
        });
        return visit(record - 2, cells);
    });
    return read && asScanned;
}

TableLines rptTableLines(TableLines fileLines) {
    return [fileLines = std::move(fileLines)](const LineVisitor& visit) {
        RptLines layout;
        bool sound = true;
        const bool read = fileLines([&](QByteArrayView line, bool) {
            QByteArrayView cells;
            const Outcome<RptLines::Kind> kind = layout.take(line, cells);
            sound = kind.ok();
            return sound && (*kind == RptLines::Kind::Dropped || visit(cells, true));
        });
        return read && sound && layout.endProblem().isEmpty();
    };
}

} // namespace kivo
