#include "core/rpt_layout.h"

#include <QByteArrayView>
#include <QString>

namespace kivo {

namespace {

// The rest of a marked line after its mark and one directly following comma, trimmed. The
// writer puts no comma after '!', but other tools do; keeping it would make an unnamed first
// column and shift every name onto its neighbour's values.
QByteArrayView markedContent(QByteArrayView line) {
    QByteArrayView rest = line.sliced(1);
    if (rest.startsWith(',')) {
        rest = rest.sliced(1);
    }
    return rest.trimmed();
}

} // namespace

Outcome<QByteArray> rebuildRptTable(const QByteArray& bytes) {
    QByteArray header;
    bool haveHeader = false;
    QByteArray dataRows;
    dataRows.reserve(bytes.size());

    const QByteArrayView content(bytes);
    qsizetype lineStart = 0;
    for (std::int64_t lineNumber = 1; lineStart <= content.size(); ++lineNumber) {
        qsizetype lineEnd = content.indexOf('\n', lineStart);
        if (lineEnd < 0) {
            lineEnd = content.size();
        }
        // Trimming ASCII whitespace also drops the CR of a CR LF line end.
        const QByteArrayView line = content.sliced(lineStart, lineEnd - lineStart).trimmed();
        lineStart = lineEnd + 1;
        if (line.startsWith('!')) {
            if (haveHeader) {
                return Outcome<QByteArray>::failure(
                    QStringLiteral("Line %1: second header line ('!').").arg(lineNumber));
            }
            header = markedContent(line).toByteArray();
            haveHeader = true;
        } else if (line.startsWith('*')) {
            if (!haveHeader) {
                return Outcome<QByteArray>::failure(
                    QStringLiteral("Line %1: data row before the '!' header.").arg(lineNumber));
            }
            dataRows.append(markedContent(line));
            dataRows.append('\n');
        }
    }
    if (!haveHeader) {
        return Outcome<QByteArray>::failure(
            QStringLiteral("No '!' header line found (not a Prophet RPT file?)."));
    }
    header.append('\n');
    header.append(dataRows);
    return Outcome<QByteArray>::success(std::move(header));
}

} // namespace kivo
