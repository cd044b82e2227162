#include "studio/editors/tables/rpt_text.h"

#include "core/csv_cell.h"

#include <QStringDecoder>

#include <algorithm>

namespace kivo::studio {

namespace {

bool isNumLinesLine(QByteArrayView trimmed) {
    return trimmed.size() >= 8 && trimmed.first(8).compare("NUMLINES", Qt::CaseInsensitive) == 0;
}

// One record of the table as a CSV line. A record whose line would be empty (one empty cell)
// is written as a quoted empty cell, since readers skip blank lines and would lose the row.
QByteArray recordText(const QStringList& cells) {
    QString line;
    for (qsizetype column = 0; column < cells.size(); ++column) {
        if (column > 0)
            line.append(u',');
        appendCsvCell(line, cells[column], u',');
    }
    return line.isEmpty() ? QByteArrayLiteral("\"\"") : line.toUtf8();
}

// A record whose quoted cells hold line breaks spans several lines; each is marked, and the
// readers join them back into the one record.
void appendMarked(QByteArray& out, QByteArrayView firstMark, const QByteArray& record) {
    QByteArrayView mark = firstMark;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = record.indexOf('\n', start);
        QByteArrayView piece =
            QByteArrayView(record).sliced(start, (end < 0 ? record.size() : end) - start);
        if (piece.endsWith('\r'))
            piece.chop(1);
        out.append(mark).append(piece).append('\n');
        if (end < 0)
            return;
        mark = "*,";
        start = end + 1;
    }
}

// Counts the records of the table text as the CSV reader finds them, line by line: a line
// break inside quotes goes on with the record, and a line with nothing on it is none. A quote
// opens or closes a quoted cell, and a doubled one inside it does both, so each flips the state.
class RecordCounter {
public:
    // One line of the table text, less its line end.
    void addLine(QByteArrayView line) {
        for (const char c : line) {
            if (c == '\r' && !quoted_) {
                endRecord(); // the reader ends a record at a lone carriage return too
                continue;
            }
            quoted_ = quoted_ != (c == '"');
            filled_ = true;
        }
        if (!quoted_)
            endRecord();
    }
    qsizetype records() const { return records_; }

private:
    void endRecord() {
        records_ += filled_ ? 1 : 0;
        filled_ = false;
    }

    qsizetype records_ = 0;
    bool quoted_ = false;
    bool filled_ = false;
};

} // namespace

bool RptSideLines::areUtf8() const {
    const auto isUtf8 = [](const QByteArray& line) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding happens when its result becomes a text.
        const QString text = decoder.decode(line);
        return !decoder.hasError();
    };
    return std::all_of(preamble.begin(), preamble.end(), isUtf8) &&
           std::all_of(afterHeader.begin(), afterHeader.end(),
                       [&](const Kept& kept) { return isUtf8(kept.line); });
}

std::optional<RptText> splitRptText(const QByteArray& bytes) {
    RptText text;
    text.table.reserve(bytes.size());
    bool headerSeen = false;
    RecordCounter records;
    QByteArrayView content(bytes);
    // The mark belongs to the file, not to its first line, which may be the header.
    text.sideLines.byteOrderMark = content.startsWith("\xEF\xBB\xBF");
    if (text.sideLines.byteOrderMark)
        content = content.sliced(3);
    qsizetype start = 0;
    while (start <= content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QByteArrayView piece = content.sliced(start, end - start);
        start = end + 1;
        if (piece.endsWith('\r'))
            piece.chop(1);
        const QByteArrayView trimmed = piece.trimmed();
        if (trimmed.startsWith('*') || trimmed.startsWith('!')) {
            QByteArrayView rest = trimmed.sliced(1);
            if (trimmed.startsWith('*') && rest.startsWith(','))
                rest = rest.sliced(1);
            text.table.append(rest).append('\n');
            records.addLine(rest);
            headerSeen = headerSeen || trimmed.startsWith('!');
        } else if (trimmed.isEmpty() || isNumLinesLine(trimmed)) {
            continue;
        } else if (headerSeen) {
            // The first record is the header; every later one is a data row.
            text.sideLines.afterHeader.append(
                {std::max<qsizetype>(records.records() - 1, 0), piece.toByteArray()});
        } else {
            text.sideLines.preamble.append(piece.toByteArray());
        }
    }
    if (!headerSeen)
        return std::nullopt;
    return text;
}

QByteArray joinRptText(const CsvDocument& table, const RptSideLines& sideLines) {
    // Without columns the rows hold nothing, and the header line alone is written.
    const qsizetype rows = table.header.isEmpty() ? 0 : table.rows.size();
    QByteArray out;
    if (sideLines.byteOrderMark)
        out.append("\xEF\xBB\xBF");
    for (const QByteArray& line : sideLines.preamble)
        out.append(line).append('\n');
    out.append("NUMLINES,").append(QByteArray::number(rows)).append('\n');
    if (table.header.isEmpty())
        out.append("!\n");
    else
        appendMarked(out, "!", recordText(table.header));

    auto kept = sideLines.afterHeader.cbegin();
    for (qsizetype row = 0; row < rows; ++row) {
        for (; kept != sideLines.afterHeader.cend() && kept->rowsBefore <= row; ++kept)
            out.append(kept->line).append('\n');
        appendMarked(out, "*,", recordText(table.rows[row]));
    }
    for (; kept != sideLines.afterHeader.cend(); ++kept)
        out.append(kept->line).append('\n');
    return out;
}

} // namespace kivo::studio
