#include "core/csv_dialect.h"

#include <iterator>

namespace kivo::csv {

namespace {

char16_t unitOf(QChar c) {
    return c.unicode();
}

char16_t unitOf(char c) {
    return char16_t(static_cast<unsigned char>(c));
}

template <typename Text> QChar detectIn(const Text& text) {
    static constexpr char16_t candidates[] = {u',', u';', u'\t', u'|'};
    int counts[std::size(candidates)] = {};
    bool inQuotes = false;
    for (const auto c : text) {
        const char16_t unit = unitOf(c);
        if (unit == u'"') {
            inQuotes = !inQuotes;
        } else if (inQuotes) {
            continue;
        } else if (unit == u'\n' || unit == u'\r') {
            break;
        } else {
            for (std::size_t k = 0; k < std::size(candidates); ++k) {
                counts[k] += unit == candidates[k] ? 1 : 0;
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < std::size(candidates); ++k) {
        if (counts[k] > counts[best]) {
            best = k;
        }
    }
    return QChar(candidates[best]);
}

// Padding is what a few kilobytes of ragged lines can blow up to gigabytes (one line of 20,000
// delimiters over 20,000 short lines); real files, whose rows are all about as wide, stay far
// below this.
constexpr std::int64_t kMostPaddingCells = 10'000'000;

} // namespace

QChar detectDelimiter(QStringView text) {
    return detectIn(text);
}

QChar detectDelimiter(QByteArrayView bytes) {
    return detectIn(bytes);
}

QString paddingProblem(std::int64_t records, std::int64_t cells, std::int64_t width) {
    const std::int64_t padding = records * width - cells;
    if (padding <= kMostPaddingCells) {
        return {};
    }
    return QStringLiteral("Rows are too uneven: filling them to the widest row's %1 columns "
                          "would add %2 empty cells, more than the %3 allowed.")
        .arg(QString::number(width), QString::number(padding), QString::number(kMostPaddingCells));
}

} // namespace kivo::csv
