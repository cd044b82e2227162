/*
 * Checks the tables through which a StudyRow's values are reached by column name and by JSON key.
 * Each column holds a RowField of its value's type in a variant, so the tests visit it, or use
 * std::get where they know the type. Members and columns are counted apart, since a pair or a band
 * is one member but several columns.
 */
#include "analysis/study_row_columns.h"

#include <gtest/gtest.h>

#include <QSet>

#include <type_traits>

namespace kivo::analysis {
namespace {

// A value of its type that differs for every column number.
template <typename T> T distinct(int n) {
    // The last branch serves lists of double, where the braces give two elements: 3 becomes {3,
    // -3}.
    if constexpr (std::is_same_v<T, int>)
        return 1000 + n;
    else if constexpr (std::is_same_v<T, double>)
        return 0.5 + n;
    else if constexpr (std::is_same_v<T, QString>)
        return QString::number(n);
    else if constexpr (std::is_same_v<T, QStringList>)
        return {QString::number(n), QStringLiteral("x")};
    else if constexpr (std::is_same_v<T, QList<std::optional<double>>>)
        return {std::optional<double>(n), std::nullopt};
    else
        return T{double(n), -double(n)};
}

// Each column reaches a value of its own: writing every column through the table and reading
// each back finds what was written to it, so no two columns share a member.
TEST(StudyRowColumns, EveryColumnReachesItsOwnValue) {
    StudyRow row;
    int n = 0;
    for (const RowColumn& column : rowColumns())
        std::visit([&]<typename T>(const RowField<T>& field) { field.in(row) = distinct<T>(n++); },
                   column.field);
    // Reading starts only after every column is written. Of two columns sharing a member, the
    // earlier would then find the later one's value; a check straight after each write would miss
    // that.
    n = 0;
    for (const RowColumn& column : rowColumns()) {
        std::visit(
            [&]<typename T>(const RowField<T>& field) {
                EXPECT_TRUE(field.of(row) == distinct<T>(n)) << column.name.toStdString();
                ++n;
            },
            column.field);
    }
}

TEST(StudyRowColumns, PairsAndBandsSpreadOverColumnsOfTheirMember) {
    QStringList names;
    for (const RowColumn& column : rowColumns())
        names.append(column.name);
    // Of the 23 members, 20 have one column each, the lapse window has two and the two bands five
    // each: 20 + 2 + 10 = 32.
    EXPECT_EQ(names.size(), 32);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.mid(19, 4),
              QStringList({"peak_lapse_from", "peak_lapse_to", "in_force_fraction", "fund_p05"}));
    EXPECT_EQ(names.last(), "margin_p95");

    StudyRow row;
    row.peakLapseWindow = {3, 7};
    row.marginBand.p95 = {1.5};
    EXPECT_EQ(std::get<RowField<int>>(rowColumn("peak_lapse_to").field).of(row), 7);
    EXPECT_EQ(std::get<RowField<std::vector<double>>>(rowColumn("margin_p95").field).of(row),
              std::vector<double>{1.5});
}

TEST(StudyRowColumns, MembersHaveOneJsonKeyEachAndOnlyPerYearValuesAreSeries) {
    QStringList keys;
    QStringList series;
    for (const RowMember& member : rowMembers()) {
        keys.append(member.key);
        if (member.series)
            series.append(member.key);
    }
    EXPECT_EQ(keys.size(), 23);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_EQ(series, QStringList({"inForceFraction", "fundBand", "marginBand"}));
}

} // namespace
} // namespace kivo::analysis
