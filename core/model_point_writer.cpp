#include "core/model_point_file.h"

#include "core/csv_cell.h"

#include <QByteArrayView>
#include <QLatin1StringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kivo {

namespace {

constexpr QChar kComma = u',';

// Room for the longest text asked for: a double near the top of its range in fixed notation
// with two decimals has 309 integer digits, a sign, a point and the decimals.
constexpr std::size_t kLongestNumber = std::numeric_limits<double>::max_exponent10 + 8;

template <typename Number, typename... Format>
void appendFormatted(QString& line, Number value, Format... format) {
    char buffer[kLongestNumber];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
    line.append(QLatin1StringView(buffer, result.ptr - buffer));
}

// Like printf's %.17g: short where it can be, yet every double reads back exactly.
void appendGeneral(QString& line, double value) {
    appendFormatted(line, value, std::chars_format::general, 17);
}

// Whole cents are written with exactly two decimals; anything finer keeps full precision.
void appendMoney(QString& line, double value) {
    const double cents = 100.0 * value;
    if (std::fabs(cents - std::round(cents)) <= 1e-13 * std::fabs(cents) + 1e-9) {
        appendFormatted(line, value, std::chars_format::fixed, 2);
    } else {
        appendGeneral(line, value);
    }
}

// The text of a field of a point, for the text fields.
const QString* textOf(const ModelPoint& point, MpField field) {
    switch (field) {
    case MpField::PolNumber:
        return &point.polNumber;
    case MpField::Sex:
        return &point.sex;
    case MpField::SmokerStat:
        return &point.smokerStat;
    case MpField::UwClass:
        return &point.uwClass;
    default:
        return nullptr;
    }
}

void appendCell(QString& text, const ModelPoint& point, MpField field) {
    if (const QString* value = textOf(point, field)) {
        // Texts go through the CSV quoting rules, so a policy number holding a comma, a quote
        // or a line break cannot split or corrupt the line.
        appendCsvCell(text, *value, kComma);
        return;
    }
    switch (field) {
    case MpField::SpCode:
        return appendFormatted(text, point.spCode);
    case MpField::AgeAtEntry:
        return appendFormatted(text, point.ageAtEntry);
    case MpField::SumAssured:
        return appendMoney(text, point.sumAssured);
    case MpField::AnnualPrem:
        return appendMoney(text, point.annualPrem);
    case MpField::DurationIfM:
        return appendFormatted(text, point.durationIfM);
    case MpField::FundValue:
        return appendMoney(text, point.fundValue);
    case MpField::InitPols:
        return appendGeneral(text, point.initPols);
    case MpField::MortMult:
        if (point.mortMult > 0)
            appendGeneral(text, point.mortMult);
        return;
    default:
        return;
    }
}

// The file's row of a point: the header is row 1.
QString rowOf(qsizetype index) {
    return QString::number(index + 2);
}

// Every field, less SEX or SMOKER_STAT when there are points and none has one: a file with
// such a column needs a value in each row, so a point without one could not be read back.
Outcome<QList<MpField>> writtenFields(const QList<ModelPoint>& points) {
    QList<MpField> fields = allMpFields();
    for (const MpField field : {MpField::Sex, MpField::SmokerStat}) {
        const auto lacking = [field](const ModelPoint& point) {
            return textOf(point, field)->isEmpty();
        };
        const auto first = std::find_if(points.begin(), points.end(), lacking);
        if (first == points.end())
            continue;
        if (std::all_of(first, points.end(), lacking) && first == points.begin()) {
            fields.removeOne(field);
            continue;
        }
        return Outcome<QList<MpField>>::failure(
            QStringLiteral("Row %1 has no %2 while other rows have one, so the file could not "
                           "be read back.")
                .arg(rowOf(first - points.begin()), canonicalName(field)));
    }
    return Outcome<QList<MpField>>::success(std::move(fields));
}

} // namespace

Outcome<QByteArray> ModelPointFile::toCsv(const QList<ModelPoint>& points) {
    const Outcome<QList<MpField>> fields = writtenFields(points);
    if (!fields.ok())
        return fail(fields);
    QStringList names;
    for (const MpField field : *fields.value) {
        names.append(canonicalName(field));
    }
    QString text = names.join(kComma);
    text.append(u'\n');
    text.reserve(text.size() + points.size() * 96);
    for (const ModelPoint& point : points) {
        for (qsizetype column = 0; column < fields.value->size(); ++column) {
            if (column > 0)
                text.append(kComma);
            appendCell(text, point, fields.value->at(column));
        }
        text.append(u'\n');
    }
    return Outcome<QByteArray>::success(text.toUtf8());
}

Outcome<QByteArray> ModelPointFile::toRpt(const QList<ModelPoint>& points) {
    // The layout is read line by line, each line trimmed: a line break inside a text would
    // come back as a different text.
    for (qsizetype index = 0; index < points.size(); ++index) {
        for (const MpField field :
             {MpField::PolNumber, MpField::Sex, MpField::SmokerStat, MpField::UwClass}) {
            const QString& value = *textOf(points[index], field);
            if (value.contains(u'\n') || value.contains(u'\r'))
                return Outcome<QByteArray>::failure(
                    QStringLiteral("Row %1: %2 holds a line break, which the RPT layout cannot "
                                   "keep.")
                        .arg(rowOf(index), canonicalName(field)));
        }
    }
    const Outcome<QByteArray> written = toCsv(points);
    if (!written.ok())
        return written;
    const QByteArray& csv = *written.value;
    QByteArray rpt = QByteArrayLiteral("NUMLINES,") + QByteArray::number(points.size()) + '\n';
    rpt.reserve(csv.size() + points.size() * 3 + 32);
    const QByteArrayView content(csv);
    for (qsizetype lineStart = 0; lineStart < content.size();) {
        qsizetype lineEnd = content.indexOf('\n', lineStart);
        if (lineEnd < 0) {
            lineEnd = content.size();
        }
        const QByteArrayView line = content.sliced(lineStart, lineEnd - lineStart);
        if (lineStart == 0) {
            rpt.append('!').append(line).append('\n');
        } else if (!line.isEmpty()) {
            rpt.append("*,").append(line).append('\n');
        }
        lineStart = lineEnd + 1;
    }
    return Outcome<QByteArray>::success(std::move(rpt));
}

} // namespace kivo
