#include "core/rpt_layout.h"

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

Outcome<RptLines::Kind> RptLines::take(QByteArrayView line, QByteArrayView& cells) {
    ++lineNumber_;
    // Trimming ASCII whitespace also drops the CR of a CR LF line end.
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.startsWith('!')) {
        if (haveHeader_) {
            return Outcome<Kind>::failure(
                QStringLiteral("Line %1: second header line ('!').").arg(lineNumber_));
        }
        haveHeader_ = true;
        cells = markedContent(trimmed);
        return Outcome<Kind>::success(Kind::Header);
    }
    if (trimmed.startsWith('*')) {
        if (!haveHeader_) {
            return Outcome<Kind>::failure(
                QStringLiteral("Line %1: data row before the '!' header.").arg(lineNumber_));
        }
        cells = markedContent(trimmed);
        return Outcome<Kind>::success(Kind::Row);
    }
    return Outcome<Kind>::success(Kind::Dropped);
}

QString RptLines::endProblem() const {
    return haveHeader_ ? QString()
                       : QStringLiteral("No '!' header line found (not a Prophet RPT file?).");
}

Outcome<QByteArray> rebuildRptTable(const QByteArray& bytes) {
    RptLines lines;
    QByteArray header;
    QByteArray dataRows;
    dataRows.reserve(bytes.size());

    const QByteArrayView content(bytes);
    qsizetype lineStart = 0;
    while (lineStart <= content.size()) {
        qsizetype lineEnd = content.indexOf('\n', lineStart);
        if (lineEnd < 0) {
            lineEnd = content.size();
        }
        QByteArrayView cells;
        const Outcome<RptLines::Kind> kind =
            lines.take(content.sliced(lineStart, lineEnd - lineStart), cells);
        lineStart = lineEnd + 1;
        if (!kind.ok()) {
            return fail(kind);
        }
        if (*kind == RptLines::Kind::Header) {
            header = cells.toByteArray();
        } else if (*kind == RptLines::Kind::Row) {
            dataRows.append(cells);
            dataRows.append('\n');
        }
    }
    if (const QString problem = lines.endProblem(); !problem.isEmpty()) {
        return Outcome<QByteArray>::failure(problem);
    }
    header.append('\n');
    header.append(dataRows);
    return Outcome<QByteArray>::success(std::move(header));
}

} // namespace kivo
