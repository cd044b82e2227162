#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// The twelve fields of a model point, in the order of the canonical CSV header.
enum class MpField {
    SpCode = 0,
    PolNumber = 1,
    AgeAtEntry = 2,
    Sex = 3,
    SmokerStat = 4,
    UwClass = 5,
    SumAssured = 6,
    AnnualPrem = 7,
    DurationIfM = 8,
    FundValue = 9,
    InitPols = 10,
    MortMult = 11,
};

// The field's first accepted column name; empty for a value outside the twelve fields.
QString canonicalName(MpField field);

// Every column name accepted for the field, canonical first; empty for an unknown value.
QStringList aliases(MpField field);

// All twelve fields, SpCode first.
QList<MpField> allMpFields();

} // namespace kivo
