/*
 * Turns a study result into the six result tables, held in memory as column lists and rows of
 * variants. Each table function declares its columns and then appends cells in the same order,
 * since position alone ties a cell to its column. Small helpers decide when a missing, zero or
 * non-finite value becomes SQL NULL. The run id from the metadata leads every row, which is what
 * lets a publisher delete one run's rows from each table.
 */
#include "storage/run_tables_builder.h"

#include "analysis/study_row_columns.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace kivo::storage {

namespace {

using kivo::analysis::StudyAggregate;
using kivo::analysis::StudyResult;
using kivo::analysis::StudyRow;

// Written to "schema_version" in the run's row.
constexpr int kSchemaVersion = 1;

// Declares a NOT NULL column, so the code that fills the rows must supply a value each time.
TableColumn required(const char* name, ColumnType type) {
    return TableColumn{QString::fromLatin1(name), type, false};
}

TableColumn optional(const char* name, ColumnType type) {
    return TableColumn{QString::fromLatin1(name), type, true};
}

// NaN and both infinities become null, so they reach neither the Parquet files nor the database as
// numbers.
QVariant finiteOrNull(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant();
}

// An index past the end gives null, which lets lists of different lengths share a table. The cast
// lets Qt and standard containers use the same comparison.
template <typename List> QVariant finiteElement(const List& values, qsizetype index) {
    return index < qsizetype(values.size()) ? finiteOrNull(values[index]) : QVariant();
}

// For fields where zero means that there is no value.
QVariant nonZeroOrNull(int value) {
    return value == 0 ? QVariant() : QVariant(value);
}

// An invalid time becomes null; a valid one is converted, as Timestamp columns hold UTC.
QVariant utcOrNull(const QDateTime& time) {
    return time.isValid() ? QVariant(time.toUTC()) : QVariant();
}

QVariant spCodeValue(const StudyAggregate& aggregate) {
    return aggregate.spCode ? QVariant(*aggregate.spCode) : QVariant();
}

Table runsTable(const StudyResult& result, const RunMetadata& metadata) {
    using enum ColumnType;
    Table table{QStringLiteral("kivo_runs"),
                {required("run_id", Text), optional("run_plan", Text), optional("run_config", Text),
                 optional("started_utc", Timestamp), optional("finished_utc", Timestamp),
                 optional("run_user", Text), optional("kivo_version", Text),
                 optional("kivo_commit", Text), optional("confidence", Double),
                 optional("comorbidity_log_sd", Double), optional("solved_premiums", Boolean),
                 optional("cancelled", Boolean), required("schema_version", Integer)},
                {QStringLiteral("run_id")},
                {}};
    // These thirteen values match the thirteen columns above by position, so a new column needs
    // its value at the same place here.
    table.rows.append({metadata.runId, metadata.runPlan, metadata.runConfig,
                       utcOrNull(result.startedUtc), utcOrNull(result.finishedUtc), metadata.user,
                       metadata.version, metadata.commit, result.confidence,
                       result.comorbidityLogSd, result.solvedPremiums, result.cancelled,
                       kSchemaVersion});
    return table;
}

// When a cell of "kivo_policy_results" holds SQL NULL instead of the row's value.
enum class NullWhen { Never, NotFinite, Zero };

// Maps a table column to the row column it is read from. The type is not listed, because
// policyResultsTable takes it from the row field.
struct PolicyResultColumn {
    const char* name;
    const char* rowColumn;
    bool nullable;
    NullWhen nullWhen = NullWhen::Never;
};

// After "run_id", every column comes from a column of the row.
constexpr PolicyResultColumn kPolicyResultColumns[] = {
    {"scenario", "scenario", false},
    {"product", "product", false},
    {"pol_number", "policy_id", false},
    {"spcode", "sp_code", true},
    {"age_at_entry", "issue_age", true},
    {"years_in_force", "years_in_force", true},
    {"sum_assured", "face_amount", true},
    {"annual_prem", "annual_premium", true},
    {"fund_value", "fund_value", true},
    {"init_pols", "policy_count", true},
    {"mort_mult", "experience_multiplier", true},
    {"pricing_dev", "pricing_deviation", true},
    {"trials", "trials", true},
    {"nlp_at_8pct", "net_level_premium_at_8", true, NullWhen::NotFinite},
    {"p_benefit_paid", "probability_benefit_paid", true, NullWhen::NotFinite},
    {"earliest_lapse_year", "earliest_lapse_year", true, NullWhen::Zero},
    {"peak_lapse_from", "peak_lapse_from", true, NullWhen::Zero},
    {"peak_lapse_to", "peak_lapse_to", true, NullWhen::Zero},
};

// The table type of a row value; lists have tables of their own.
template <typename T> ColumnType columnTypeOf() {
    // Types other than int and double fall through to Text, so a new field type needs a branch
    // both here and in cellValue, which would otherwise store null for it.
    if constexpr (std::is_same_v<T, int>)
        return ColumnType::Integer;
    else if constexpr (std::is_same_v<T, double>)
        return ColumnType::Double;
    else
        return ColumnType::Text;
}

// A null rule works only on its own type: Zero on int, NotFinite on double. With Zero, a
// "peak_lapse_from" of 0 becomes null and 7 stays 7, while a "trials" of 0 stays 0 because its
// rule is Never.
template <typename T> QVariant cellValue(const T& value, NullWhen nullWhen) {
    if constexpr (std::is_same_v<T, int>)
        return nullWhen == NullWhen::Zero ? nonZeroOrNull(value) : QVariant(value);
    else if constexpr (std::is_same_v<T, double>)
        return nullWhen == NullWhen::NotFinite ? finiteOrNull(value) : QVariant(value);
    else if constexpr (std::is_same_v<T, QString>)
        return value;
    else
        return QVariant();
}

Table policyResultsTable(const StudyResult& result, const QString& runId) {
    Table table{QStringLiteral("kivo_policy_results"),
                {required("run_id", ColumnType::Text)},
                {QStringLiteral("run_id"), QStringLiteral("scenario"), QStringLiteral("product"),
                 QStringLiteral("pol_number")},
                {}};
    // Keeps the address of each field so the lookup by name happens once per column and not once
    // per row. The fields must therefore outlive this function's loops.
    std::vector<const kivo::analysis::RowColumnField*> fields;
    for (const PolicyResultColumn& column : kPolicyResultColumns) {
        const auto& field = kivo::analysis::rowColumn(QLatin1String(column.rowColumn)).field;
        // The visitor ignores the field's value and uses only its type parameter, so the declared
        // column type follows the row's own type.
        const ColumnType type = std::visit(
            []<typename T>(const kivo::analysis::RowField<T>&) { return columnTypeOf<T>(); },
            field);
        table.columns.append(TableColumn{QString::fromLatin1(column.name), type, column.nullable});
        fields.push_back(&field);
    }
    for (const StudyRow& row : result.rows) {
        QList<QVariant> cells{runId};
        for (std::size_t c = 0; c < fields.size(); ++c) {
            std::visit(
                [&](const auto& field) {
                    // Entry c of the fields and entry c of the column list belong together; the
                    // cell lands at position c + 1, because the run id takes position 0.
                    cells.append(cellValue(field.of(row), kPolicyResultColumns[c].nullWhen));
                },
                *fields[c]);
        }
        table.rows.append(std::move(cells));
    }
    return table;
}

// Null covers three cases: the list is too short for this target, the entry holds no premium, or
// the premium is not finite.
QVariant solvedPremiumValue(const StudyRow& row, qsizetype target) {
    if (target >= row.solvedPremium.size() || !row.solvedPremium[target])
        return {};
    return finiteOrNull(*row.solvedPremium[target]);
}

// Writes one row per policy and target, so 3 policies with 2 targets give 6 rows. The label is the
// last part of the key, so two targets of a run must not share one.
Table policyTargetsTable(const StudyResult& result, const QString& runId) {
    using enum ColumnType;
    Table table{QStringLiteral("kivo_policy_targets"),
                {required("run_id", Text), required("scenario", Text), required("product", Text),
                 required("pol_number", Text), required("target_label", Text),
                 optional("p_inforce", Double), optional("solved_premium", Double)},
                {QStringLiteral("run_id"), QStringLiteral("scenario"), QStringLiteral("product"),
                 QStringLiteral("pol_number"), QStringLiteral("target_label")},
                {}};
    for (const StudyRow& row : result.rows) {
        for (qsizetype i = 0; i < result.targets.size(); ++i) {
            table.rows.append({runId, row.scenario, row.product, row.policyId,
                               result.targets[i].label, finiteElement(row.targetProbability, i),
                               solvedPremiumValue(row, i)});
        }
    }
    return table;
}

// One row per aggregate. The table has no primary key; "spcode" may be null, which a key column
// cannot be.
Table batchSummaryTable(const StudyResult& result, const QString& runId) {
    using enum ColumnType;
    Table table{QStringLiteral("kivo_batch_summary"),
                {required("run_id", Text), required("scenario", Text), optional("spcode", Integer),
                 optional("model_points", Integer), optional("policies", Double),
                 optional("sum_assured", Double), optional("annual_prem", Double),
                 optional("fund_value", Double), optional("p_benefit_paid", Double),
                 optional("expected_benefit_collected", Double),
                 optional("premium_shortfall", Double)},
                {},
                {}};
    for (const StudyAggregate& aggregate : result.aggregates) {
        // Without solved premiums the shortfall is null, so it cannot be mistaken for a computed
        // figure.
        const QVariant shortfall =
            result.solvedPremiums ? finiteOrNull(aggregate.premiumShortfall) : QVariant();
        // The explicit qint64 gives "model_points" the wider integer that its column is documented
        // to hold.
        table.rows.append({runId, aggregate.scenario, spCodeValue(aggregate),
                           QVariant::fromValue<qint64>(aggregate.rows), aggregate.policies,
                           aggregate.faceAmount, aggregate.annualPremium, aggregate.fundValue,
                           finiteOrNull(aggregate.probabilityBenefitPaid),
                           finiteOrNull(aggregate.expectedBenefitCollected), shortfall});
    }
    return table;
}

// One row per aggregate and target, in the order of the result's targets. A target beyond the end
// of the aggregate's probabilities still gets its row, with a null "p_inforce".
Table batchTargetsTable(const StudyResult& result, const QString& runId) {
    using enum ColumnType;
    Table table{QStringLiteral("kivo_batch_targets"),
                {required("run_id", Text), required("scenario", Text), optional("spcode", Integer),
                 required("target_label", Text), optional("p_inforce", Double)},
                {},
                {}};
    for (const StudyAggregate& aggregate : result.aggregates) {
        for (qsizetype i = 0; i < result.targets.size(); ++i) {
            table.rows.append({runId, aggregate.scenario, spCodeValue(aggregate),
                               result.targets[i].label,
                               finiteElement(aggregate.targetProbability, i)});
        }
    }
    return table;
}

// The band vectors in column order: fund p05 to p95, then margin p05 to p95.
std::vector<const std::vector<double>*> bandSeries(const StudyAggregate& aggregate) {
    // Holds pointers into the aggregate, so the list may be used only while that aggregate exists.
    std::vector<const std::vector<double>*> series;
    for (const kivo::engine::Band* band : {&aggregate.fundBand, &aggregate.marginBand}) {
        // Each level names a member of the band, read here through a pointer to member. The order
        // of kBandLevels must match the "fund_" and "margin_" columns of batchSeriesTable, as the
        // values are appended without names.
        for (const kivo::engine::BandLevel& level : kivo::engine::kBandLevels)
            series.push_back(&(band->*level.values));
    }
    return series;
}

Table batchSeriesTable(const StudyResult& result, const QString& runId) {
    using enum ColumnType;
    Table table{QStringLiteral("kivo_batch_series"),
                {required("run_id", Text), required("scenario", Text), optional("spcode", Integer),
                 required("projection_year", Integer), optional("inforce_fraction", Double),
                 optional("fund_p05", Double), optional("fund_p25", Double),
                 optional("fund_p50", Double), optional("fund_p75", Double),
                 optional("fund_p95", Double), optional("margin_p05", Double),
                 optional("margin_p25", Double), optional("margin_p50", Double),
                 optional("margin_p75", Double), optional("margin_p95", Double)},
                {},
                {}};
    for (const StudyAggregate& aggregate : result.aggregates) {
        // The longest series sets the number of rows. With 30 in-force values, 30 fund values and
        // 29 margin values there are 30 rows, and the margin cells of the last one are null. If
        // all three are empty, the aggregate adds no row.
        const std::size_t years =
            std::max({aggregate.inForceFraction.size(), aggregate.fundBand.p05.size(),
                      aggregate.marginBand.p05.size()});
        const auto series = bandSeries(aggregate);
        for (std::size_t y = 0; y < years; ++y) {
            const auto index = qsizetype(y);
            // Years count from 1, so index 0 becomes projection year 1.
            QList<QVariant> row{runId, aggregate.scenario, spCodeValue(aggregate), int(y + 1),
                                finiteElement(aggregate.inForceFraction, index)};
            // Adds the ten band cells after the five above, filling the fifteen declared columns.
            for (const std::vector<double>* vector : series)
                row.append(finiteElement(*vector, index));
            table.rows.append(std::move(row));
        }
    }
    return table;
}

} // namespace

// The order of this list matters beyond lookup: publishPostgres clears the tables from its end and
// fills them from its start, so the "kivo_runs" row is deleted last and written first.
RunTables buildRunTables(const StudyResult& result, const RunMetadata& metadata) {
    const QString& runId = metadata.runId;
    return RunTables{runId,
                     {runsTable(result, metadata), policyResultsTable(result, runId),
                      policyTargetsTable(result, runId), batchSummaryTable(result, runId),
                      batchTargetsTable(result, runId), batchSeriesTable(result, runId)}};
}

} // namespace kivo::storage
