#pragma once

#include "analysis/study_row.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The one list of a study row's members, with the names every stored form gives them. Readers
// and writers walk it and choose the encoding by the member's type, so a new member is added
// here and in StudyRow only.
namespace kivo::analysis {

// Where one value lives in a study row: `in` to write it, `of` to read it.
template <typename T> struct RowField {
    using Value = T;
    T& (*in)(StudyRow&) = nullptr;
    const T& (*of)(const StudyRow&) = nullptr;
};

// A member of a study row as its JSON form holds it: a pair of years and a band are one value.
using RowMemberField = std::variant<RowField<int>, RowField<double>, RowField<QString>,
                                    RowField<QStringList>, RowField<std::vector<double>>,
                                    RowField<QList<double>>, RowField<QList<std::optional<double>>>,
                                    RowField<std::pair<int, int>>, RowField<kivo::engine::Band>>;

struct RowMember {
    QString key;  // in the row's JSON object: "policyId"
    QString name; // in files and tables: "policy_id"; the prefix of a pair's or band's columns
    bool series;  // a per-year series or band, which the JSON of a large result leaves out
    RowMemberField field;
};

// The members of a study row, in the order of its file columns.
const std::vector<RowMember>& rowMembers();

// A column of a study row as files and tables hold it: one number, text or list.
using RowColumnField =
    std::variant<RowField<int>, RowField<double>, RowField<QString>, RowField<QStringList>,
                 RowField<std::vector<double>>, RowField<QList<double>>,
                 RowField<QList<std::optional<double>>>>;

struct RowColumn {
    QString name; // "policy_id", "peak_lapse_from", "fund_p05"
    RowColumnField field;
};

// The members as flat columns, in file order: a pair of years as its "_from" and "_to" ends, a
// band as its levels from "_p05" to "_p95".
const std::vector<RowColumn>& rowColumns();

// The column called `name`; the name must be one of rowColumns().
const RowColumn& rowColumn(const QString& name);

} // namespace kivo::analysis
