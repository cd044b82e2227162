#include "storage/chunk_columns.h"

#include "analysis/band_json.h"

#include <cmath>

namespace kivo::storage::chunk {

namespace {

using kivo::analysis::StudyRow;
using RowColumn = Column<RowRecord>;

template <typename Field> RowColumn textColumn(const char* name, Field StudyRow::*field) {
    return {QString::fromLatin1(name), Kind::Text,
            [field](const RowRecord& r, Cell& cell) { cell.text = (r.row->*field).toUtf8(); }};
}

template <typename Field> RowColumn int32Column(const char* name, Field StudyRow::*field) {
    return {QString::fromLatin1(name), Kind::Int32,
            [field](const RowRecord& r, Cell& cell) { cell.integer = r.row->*field; }};
}

RowColumn doubleColumn(const char* name, double StudyRow::*field) {
    return {QString::fromLatin1(name), Kind::Double,
            [field](const RowRecord& r, Cell& cell) { cell.real = r.row->*field; }};
}

template <typename Values> void presentValues(const Values& values, Cell& cell) {
    cell.reals.assign(values.begin(), values.end());
}

std::vector<RowColumn> makeRowColumns() {
    std::vector<RowColumn> columns{
        {QStringLiteral("pair"), Kind::Int64,
         [](const RowRecord& r, Cell& cell) { cell.integer = r.pair; }},
        textColumn("product", &StudyRow::product),
        textColumn("policy_id", &StudyRow::policyId),
        textColumn("scenario", &StudyRow::scenario),
        {QStringLiteral("stresses"), Kind::TextList,
         [](const RowRecord& r, Cell& cell) {
             cell.texts.clear();
             for (const QString& stress : r.row->stresses)
                 cell.texts.push_back(stress.toUtf8());
         }},
        int32Column("sp_code", &StudyRow::spCode),
        int32Column("issue_age", &StudyRow::issueAge),
        int32Column("years_in_force", &StudyRow::yearsInForce),
        doubleColumn("face_amount", &StudyRow::faceAmount),
        doubleColumn("annual_premium", &StudyRow::annualPremium),
        doubleColumn("fund_value", &StudyRow::fundValue),
        doubleColumn("policy_count", &StudyRow::policyCount),
        doubleColumn("experience_multiplier", &StudyRow::experienceMultiplier),
        doubleColumn("pricing_deviation", &StudyRow::pricingDeviation),
        int32Column("trials", &StudyRow::trials),
        doubleColumn("net_level_premium_at_8", &StudyRow::netLevelPremiumAt8),
        {QStringLiteral("target_probability"), Kind::DoubleList,
         [](const RowRecord& r, Cell& cell) { presentValues(r.row->targetProbability, cell); }},
        {QStringLiteral("solved_premium"), Kind::DoubleList,
         [](const RowRecord& r, Cell& cell) {
             cell.reals.assign(r.row->solvedPremium.begin(), r.row->solvedPremium.end());
         }},
        doubleColumn("probability_benefit_paid", &StudyRow::probabilityBenefitPaid),
        int32Column("earliest_lapse_year", &StudyRow::earliestLapseYear),
        {QStringLiteral("peak_lapse_from"), Kind::Int32,
         [](const RowRecord& r, Cell& cell) { cell.integer = r.row->peakLapseWindow.first; }},
        {QStringLiteral("peak_lapse_to"), Kind::Int32,
         [](const RowRecord& r, Cell& cell) { cell.integer = r.row->peakLapseWindow.second; }},
        {QStringLiteral("in_force_fraction"), Kind::DoubleList,
         [](const RowRecord& r, Cell& cell) { presentValues(r.row->inForceFraction, cell); }},
    };
    for (std::size_t b = 0; b < std::size(kRowBands); ++b) {
        for (const kivo::engine::BandLevel& level : kivo::engine::kBandLevels) {
            const auto band = kRowBands[b];
            const auto values = level.values;
            columns.push_back({QString::fromLatin1(kRowBandPrefixes[b]) +
                                   kivo::analysis::bandLevelKey(level.level),
                               Kind::DoubleList, [band, values](const RowRecord& r, Cell& cell) {
                                   presentValues(r.row->*band.*values, cell);
                               }});
        }
    }
    return columns;
}

std::vector<Column<SumRecord>> makeSumColumns() {
    return {
        {QStringLiteral("scenario"), Kind::Int64,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.scenario; }},
        {QStringLiteral("sp_code"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.spCode; }},
        {QStringLiteral("trial"), Kind::Int32,
         [](const SumRecord& s, Cell& cell) { cell.integer = s.trial; }},
        {QStringLiteral("fund"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = &s.fund; }},
        {QStringLiteral("margin"), Kind::Int64List,
         [](const SumRecord& s, Cell& cell) { cell.integers = &s.margin; }},
    };
}

// The scalar type of a kind, and for list kinds the type of their elements.
duckdb_type scalarType(Kind kind) {
    switch (kind) {
    case Kind::Int64:
    case Kind::Int64List:
        return DUCKDB_TYPE_BIGINT;
    case Kind::Int32:
        return DUCKDB_TYPE_INTEGER;
    case Kind::Double:
    case Kind::DoubleList:
        return DUCKDB_TYPE_DOUBLE;
    case Kind::Text:
    case Kind::TextList:
        return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_INVALID;
}

bool isList(Kind kind) {
    return kind == Kind::DoubleList || kind == Kind::TextList || kind == Kind::Int64List;
}

} // namespace

QString sqlType(Kind kind) {
    switch (kind) {
    case Kind::Int64:
        return QStringLiteral("BIGINT");
    case Kind::Int32:
        return QStringLiteral("INTEGER");
    case Kind::Double:
        return QStringLiteral("DOUBLE");
    case Kind::Text:
        return QStringLiteral("VARCHAR");
    case Kind::DoubleList:
        return QStringLiteral("DOUBLE[]");
    case Kind::TextList:
        return QStringLiteral("VARCHAR[]");
    case Kind::Int64List:
        return QStringLiteral("BIGINT[]");
    }
    return QString();
}

duckdb_logical_type logicalType(Kind kind) {
    const duckdb_type scalar = scalarType(kind);
    if (scalar == DUCKDB_TYPE_INVALID)
        return nullptr;
    duckdb_logical_type type = duckdb_create_logical_type(scalar);
    if (!isList(kind))
        return type;
    duckdb_logical_type list = duckdb_create_list_type(type);
    duckdb_destroy_logical_type(&type);
    return list;
}

bool hasKind(duckdb_vector vector, Kind kind) {
    duckdb_logical_type type = duckdb_vector_get_column_type(vector);
    bool matches = false;
    if (isList(kind)) {
        if (duckdb_get_type_id(type) == DUCKDB_TYPE_LIST) {
            duckdb_logical_type child = duckdb_list_type_child_type(type);
            matches = duckdb_get_type_id(child) == scalarType(kind);
            duckdb_destroy_logical_type(&child);
        }
    } else {
        matches = duckdb_get_type_id(type) == scalarType(kind);
    }
    duckdb_destroy_logical_type(&type);
    return matches;
}

const std::vector<Column<RowRecord>>& rowColumns() {
    static const std::vector<Column<RowRecord>> columns = makeRowColumns();
    return columns;
}

const std::vector<Column<SumRecord>>& sumColumns() {
    static const std::vector<Column<SumRecord>> columns = makeSumColumns();
    return columns;
}

} // namespace kivo::storage::chunk
