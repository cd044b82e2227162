#pragma once

#include "core/csv_document.h"
#include <QByteArray>
#include <QList>

#include <optional>

namespace kivo::studio {

// The lines of an RPT model point file that its table does not hold, kept so that saving the
// table loses none of them. Blank lines and NUMLINES lines are not kept: the writer makes the
// one NUMLINES line the table needs.
struct RptSideLines {
    // A line after the header that is not a data row, with the number of data rows before it.
    struct Kept {
        qsizetype rowsBefore = 0;
        QByteArray line;

        bool operator==(const Kept&) const = default;
    };

    bool byteOrderMark = false; // the file began with one, written back once before all else
    QList<QByteArray> preamble; // before the first '!' line, each as it stood less its line end
    QList<Kept> afterHeader;

    // Every kept line is UTF-8 text.
    bool areUtf8() const;

    bool operator==(const RptSideLines&) const = default;
};

// An RPT file split into comma-separated table text (the header first, then one line per data
// row, each ending in LF) and its side lines.
struct RptText {
    QByteArray table;
    RptSideLines sideLines;
};

// Every '*' line is a data row and every '!' line after the first one too; the first '!' line
// is the header. Nothing without a '!' line.
std::optional<RptText> splitRptText(const QByteArray& bytes);

// The RPT file of a comma-separated table: the preamble, the NUMLINES line, the '!' header and
// one '*,' row per data row, with the kept lines back among the rows; every line ends in LF.
// NUMLINES counts the data rows written, each of which a reader takes as one row.
QByteArray joinRptText(const CsvDocument& table, const RptSideLines& sideLines);

} // namespace kivo::studio
