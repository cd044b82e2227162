/*
 * Turns a CSV table back into bytes and edits it in memory. Column names live in header and cells
 * in rows, and inserting or removing a column changes both, so that names stay over their cells.
 * Edits outside the table are ignored, while insert positions are clamped to its edges. serialize
 * follows the document's own delimiter, line end and byte order mark settings.
 */
#include "core/csv_document.h"

#include "core/csv_cell.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace kivo {

QByteArray CsvDocument::serialize() const {
    // crlf wins when both flags are set; with neither, lines end in LF.
    const QStringView lineEnd = crlf     ? QStringView(u"\r\n")
                                : loneCr ? QStringView(u"\r")
                                         : QStringView(u"\n");
    QString text;
    const auto writeLine = [&](const std::vector<QStringView>& cells) {
        // A record whose only cell is empty would be a blank line, which reads as no record.
        if (cells.size() == 1 && cells.front().isEmpty()) {
            text.append(QStringLiteral("\"\"")).append(lineEnd);
            return;
        }
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (column > 0) {
                text.append(delimiter);
            }
            appendCsvCell(text, cells[column], delimiter);
        }
        text.append(lineEnd);
    };
    if (!header.isEmpty()) {
        writeLine({header.cbegin(), header.cend()});
    }
    std::vector<QStringView> cells;
    for (qsizetype row = 0; row < rows.size(); ++row) {
        rows.viewRow(row, cells);
        writeLine(cells);
    }
    QByteArray bytes = hadBom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes.append(text.toUtf8());
    return bytes;
}

QString CsvDocument::cell(std::int64_t row, std::int64_t column) const {
    if (row < 0 || row >= rows.size()) {
        return {};
    }
    return rows.cell(row, column).toString();
}

void CsvDocument::setCell(std::int64_t row, std::int64_t column, const QString& text) {
    if (row < 0 || row >= rows.size() || column < 0 || column >= header.size()) {
        return;
    }
    rows.setCell(row, column, text);
}

void CsvDocument::setHeader(std::int64_t column, const QString& text) {
    if (column < 0 || column >= header.size()) {
        return;
    }
    header[column] = text;
}

void CsvDocument::insertRow(std::int64_t position) {
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, rows.size());
    rows.insert(at, QStringList(header.size(), QString()));
}

void CsvDocument::removeRows(std::int64_t first, std::int64_t count) {
    if (first < 0 || count <= 0 || first >= rows.size()) {
        return;
    }
    // Comparing with the rows that remain avoids first + count, which could overflow for a huge
    // count. With 10 rows, first 8 and count 5, two rows go.
    rows.remove(first, std::min<std::int64_t>(count, rows.size() - first));
}

void CsvDocument::insertColumn(std::int64_t position, const QString& name) {
    // Both insertions must use this one clamped value, or the new name and its empty cells would
    // land in different places.
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, header.size());
    header.insert(at, name);
    rows.insertColumn(at);
}

void CsvDocument::removeColumn(std::int64_t column) {
    if (column < 0 || column >= header.size()) {
        return;
    }
    header.removeAt(column);
    rows.removeColumn(column);
}

QStringList CsvDocument::headerProblems() const {
    QStringList problems;
    QSet<QString> seen;
    for (qsizetype column = 0; column < header.size(); ++column) {
        // Names are compared trimmed and without regard to case, so " age " after "Age" is
        // reported as duplicated. Several nameless columns are each reported as having no name,
        // not as duplicates of each other.
        const QString name = header[column].trimmed();
        const QString folded = name.toLower();
        if (name.isEmpty()) {
            problems.append(QStringLiteral("Column %1 has no name.").arg(column + 1));
        } else if (seen.contains(folded)) {
            problems.append(QStringLiteral("Column name \"%1\" is duplicated.").arg(name));
        }
        seen.insert(folded);
    }
    return problems;
}

} // namespace kivo
