#include "core/csv_cell.h"

namespace kivo {

bool csvCellNeedsQuotes(QStringView cell, QChar delimiter) {
    if (cell.isEmpty()) {
        return false;
    }
    // A leading U+FEFF at the start of a file would read back as a byte order mark.
    if (cell.front().isSpace() || cell.back().isSpace() || cell.front() == QChar(0xFEFF)) {
        return true;
    }
    for (const QChar c : cell) {
        if (c == delimiter || c == u'"' || c == u'\n' || c == u'\r') {
            return true;
        }
    }
    return false;
}

void appendCsvCell(QString& line, QStringView cell, QChar delimiter) {
    if (!csvCellNeedsQuotes(cell, delimiter)) {
        line.append(cell);
        return;
    }
    line.append(u'"');
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < cell.size(); ++i) {
        if (cell[i] == u'"') {
            // Write through the quote, then the loop's next run starts at the same quote: doubled.
            line.append(cell.sliced(runStart, i + 1 - runStart));
            runStart = i;
        }
    }
    line.append(cell.sliced(runStart));
    line.append(u'"');
}

} // namespace kivo
