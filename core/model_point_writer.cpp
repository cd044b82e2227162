#include "core/model_point_file.h"

#include "core/csv_cell.h"

#include <QByteArrayView>
#include <QLatin1StringView>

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

void appendPoint(QString& text, const ModelPoint& point) {
    // Texts go through the CSV quoting rules, so a policy number holding a comma, a quote or
    // a line break cannot split or corrupt the line.
    appendFormatted(text, point.spCode);
    text.append(kComma);
    appendCsvCell(text, point.polNumber, kComma);
    text.append(kComma);
    appendFormatted(text, point.ageAtEntry);
    text.append(kComma);
    appendCsvCell(text, point.sex, kComma);
    text.append(kComma);
    appendCsvCell(text, point.smokerStat, kComma);
    text.append(kComma);
    appendCsvCell(text, point.uwClass, kComma);
    text.append(kComma);
    appendMoney(text, point.sumAssured);
    text.append(kComma);
    appendMoney(text, point.annualPrem);
    text.append(kComma);
    appendFormatted(text, point.durationIfM);
    text.append(kComma);
    appendMoney(text, point.fundValue);
    text.append(kComma);
    appendGeneral(text, point.initPols);
    text.append(kComma);
    if (point.mortMult > 0) {
        appendGeneral(text, point.mortMult);
    }
    text.append(u'\n');
}

} // namespace

QByteArray ModelPointFile::toCsv(const QList<ModelPoint>& points) {
    QStringList names;
    for (const MpField field : allMpFields()) {
        names.append(canonicalName(field));
    }
    QString text = names.join(kComma);
    text.append(u'\n');
    text.reserve(text.size() + points.size() * 96);
    for (const ModelPoint& point : points) {
        appendPoint(text, point);
    }
    return text.toUtf8();
}

QByteArray ModelPointFile::toRpt(const QList<ModelPoint>& points) {
    const QByteArray csv = toCsv(points);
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
    return rpt;
}

} // namespace kivo
