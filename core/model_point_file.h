#pragma once

#include "core/csv_document.h"
#include "core/model_point.h"
#include "core/model_point_field.h"
#include "core/model_point_summary.h"
#include "core/outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace kivo {

// A portfolio's model points read from delimited text or the RPT layout. Reading is all or
// nothing: the first problem ends it with one message naming the file, row and column.
struct ModelPointFile {
    enum class Format { Csv = 0, Rpt = 1 };

    QList<ModelPoint> points;
    QList<MpField> presentFields; // fields the header has a column for, ascending
    CsvDocument document;         // for RPT, the table rebuilt from the '!' and '*' lines
    Format format = Format::Csv;

    // Rpt for a path ending ".rpt" in any letter case, else Csv.
    static Format formatFor(const QString& path);

    // Reads the file (up to 256 MiB) and parses it under its file name.
    static Outcome<ModelPointFile> load(const QString& path);

    // An empty source name is reported as "model point file".
    static Outcome<ModelPointFile> parse(const QByteArray& bytes, Format format,
                                         const QString& sourceName);

    // Reads the points of a table already in memory in row order, handing each to `take`
    // instead of keeping it; the value is the fields whose columns were found. Fails as parse
    // does, on a missing required column or on the first unusable row.
    static Outcome<QList<MpField>> readPoints(const CsvDocument& table, const QString& sourceName,
                                              const std::function<void(ModelPoint&&)>& take);

    // The columns a study needs: POL_NUMBER, AGE_AT_ENTRY, SUM_ASSURED, ANNUAL_PREM.
    static QList<MpField> requiredForStudies();

    // Totals weighted by policy count, overall and per product code.
    ModelPointSummary summary() const;

    // The canonical CSV form: UTF-8, LF line ends, comma separated. SEX and SMOKER_STAT are left
    // out when no point has one; points of which only some have one are refused, naming the
    // row, since such a file could not be read back.
    static Outcome<QByteArray> toCsv(const QList<ModelPoint>& points);

    // The RPT layout: NUMLINES, the '!' header line and one '*' line per point. Refuses what
    // toCsv refuses and texts holding a line break, which the line-based layout cannot keep.
    static Outcome<QByteArray> toRpt(const QList<ModelPoint>& points);
};

} // namespace kivo
