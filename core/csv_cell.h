#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace kivo {

// Whether a cell must be written inside double quotes to read back unchanged: it holds the
// delimiter, a quote or a line break, begins or ends with whitespace, or begins with U+FEFF.
bool csvCellNeedsQuotes(QStringView cell, QChar delimiter);

// Appends one cell to a line being written, quoted (with its quotes doubled) when needed.
void appendCsvCell(QString& line, QStringView cell, QChar delimiter);

} // namespace kivo
