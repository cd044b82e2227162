/*
 * Builds three in-memory tables in which every row carries the run id passed in. Only the last
 * table's length varies, by the row count argument. The cells mix ordinary values with nulls, a
 * NaN, a long text and escape characters.
 */
#include "storage/tests/support/sample_run_tables.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>

namespace kivo::storage::testing {

QString trickyText() {
    return QStringLiteral("tab\there\nline\r\\back\\N 'q' \"d\" Zürich € 日本");
}

RunTables sampleRunTables(const QString& runId, int seriesRows) {
    using Type = ColumnType;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Braces follow name, columns, key columns, rows. Cells are matched to columns by position, so
    // a column added here needs a cell at the same place in the row below.
    Table runs{"kivo_runs",
               {{"run_id", Type::Text, false},
                {"started_utc", Type::Timestamp, true},
                {"confidence", Type::Double, true},
                {"solved_premiums", Type::Boolean, true},
                {"cancelled", Type::Boolean, true},
                {"schema_version", Type::Integer, false}},
               {"run_id"},
               {}};
    // 10:05 in UTC+1 is 09:05 UTC.
    const QDateTime started(QDate(2025, 1, 31), QTime(10, 5), QTimeZone(3600));
    runs.rows.append({runId, started, 0.95, true, QVariant(), 1});

    Table policies{"kivo_policy_results",
                   {{"run_id", Type::Text, false},
                    {"pol_number", Type::Text, false},
                    {"label", Type::Text, true},
                    {"sum_assured", Type::Double, true},
                    {"model_points", Type::Integer, true}},
                   {"run_id", "pol_number"},
                   {}};
    // The integer is above the 32-bit range, hence the explicit qlonglong.
    policies.rows.append({runId, "P1", trickyText(), 0.1, qlonglong(9000000000LL)});
    policies.rows.append({runId, "P2", QString(401, QLatin1Char('x')), nan, QVariant()});
    policies.rows.append({runId, "P3", QString(), -2.5, -7});

    Table series{"kivo_batch_series",
                 {{"run_id", Type::Text, false},
                  {"projection_year", Type::Integer, false},
                  {"fund_p50", Type::Double, true}},
                 {},
                 {}};
    // Years start at 1, so three rows hold 0.5, 1.0 and 1.5; a count of zero or less adds none.
    for (int year = 1; year <= seriesRows; ++year)
        series.rows.append({runId, year, year * 0.5});

    return RunTables{runId, {runs, policies, series}};
}

} // namespace kivo::storage::testing
