/*
 * Ties each column kind to its DuckDB forms: the SQL type name, the logical type handle, and the
 * check that a vector read back carries that kind. The handle and the check share one scalar table
 * and one list test, while the SQL names stand in a table of their own that must agree with them.
 * A new kind therefore needs a case in both switches, and a place in the list test if it holds
 * lists.
 */
#include "storage/column_kind.h"

namespace kivo::storage {

namespace {

// The scalar type of a kind, and for list kinds the type of their elements.
duckdb_type scalarType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int64:
    case ColumnKind::Int64List:
        return DUCKDB_TYPE_BIGINT;
    case ColumnKind::Int32:
        return DUCKDB_TYPE_INTEGER;
    case ColumnKind::Double:
    case ColumnKind::DoubleList:
        return DUCKDB_TYPE_DOUBLE;
    case ColumnKind::Text:
    case ColumnKind::TextList:
        return DUCKDB_TYPE_VARCHAR;
    case ColumnKind::Boolean:
        return DUCKDB_TYPE_BOOLEAN;
    case ColumnKind::Timestamp:
        return DUCKDB_TYPE_TIMESTAMP;
    }
    // A value matching no case ends here, and logicalType turns it into a null handle.
    return DUCKDB_TYPE_INVALID;
}

// A list kind left out here would pass for its bare element type in both logicalType and hasKind.
bool isList(ColumnKind kind) {
    return kind == ColumnKind::DoubleList || kind == ColumnKind::TextList ||
           kind == ColumnKind::Int64List;
}

} // namespace

QString sqlType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int64:
        return QStringLiteral("BIGINT");
    case ColumnKind::Int32:
        return QStringLiteral("INTEGER");
    case ColumnKind::Double:
        return QStringLiteral("DOUBLE");
    case ColumnKind::Text:
        return QStringLiteral("VARCHAR");
    case ColumnKind::DoubleList:
        return QStringLiteral("DOUBLE[]");
    case ColumnKind::TextList:
        return QStringLiteral("VARCHAR[]");
    case ColumnKind::Int64List:
        return QStringLiteral("BIGINT[]");
    case ColumnKind::Boolean:
        return QStringLiteral("BOOLEAN");
    case ColumnKind::Timestamp:
        return QStringLiteral("TIMESTAMP");
    }
    return QString();
}

// The caller owns the returned handle and must destroy it.
duckdb_logical_type logicalType(ColumnKind kind) {
    const duckdb_type scalar = scalarType(kind);
    if (scalar == DUCKDB_TYPE_INVALID)
        return nullptr;
    duckdb_logical_type type = duckdb_create_logical_type(scalar);
    if (!isList(kind))
        return type;
    duckdb_logical_type list = duckdb_create_list_type(type);
    // The list type keeps its own copy of the element type, so this handle is released here.
    duckdb_destroy_logical_type(&type);
    return list;
}

// Only type ids are compared, one level deep: for DoubleList, a BIGINT[] vector passes the list
// test but fails on its child, BIGINT against DOUBLE.
bool hasKind(duckdb_vector vector, ColumnKind kind) {
    duckdb_logical_type type = duckdb_vector_get_column_type(vector);
    bool matches = false;
    if (isList(kind)) {
        // Only a list has a child type to ask for; a plain DOUBLE vector leaves the answer false.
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

} // namespace kivo::storage
