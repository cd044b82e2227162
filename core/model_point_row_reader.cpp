/*
 * Turns the cells of one table row into a model point, or into a message naming the source, the
 * row and the fault. Numbers come first: each numeric cell is converted or given its fallback,
 * then range-checked as a double, and only then narrowed and stored. Texts follow, with policy
 * numbers and underwriting classes going through stores shared by the rows of one reader, and sex
 * and smoker codes reduced to one letter. The first fault ends the row.
 */
#include "core/model_point_row_reader.h"

#include "core/decimal_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace kivo {

namespace {

// Defaults make a missing age, sum assured or premium fail its range test further on.
struct NumericField {
    MpField field;
    // Used when the column is absent, the row is too short or the cell is blank.
    double fallback;
};

// The order here must match the names unpacked from `numbers` in read(), which are bound by
// position. A swap would compile and put values in the wrong fields.
constexpr NumericField kNumericFields[] = {
    {MpField::SpCode, 0.0},      {MpField::AgeAtEntry, -1.0}, {MpField::SumAssured, -1.0},
    {MpField::AnnualPrem, -1.0}, {MpField::DurationIfM, 0.0}, {MpField::FundValue, 0.0},
    {MpField::InitPols, 1.0},    {MpField::MortMult, 0.0},
};
constexpr std::size_t kNumericCount = std::size(kNumericFields);

struct Code {
    QStringView text; // upper case
    bool first;       // the first of the two values, else the second
};

// Digits count as well as letters: 0 gives M here and N in the smoker table, 1 gives F and S.
constexpr Code kSexCodes[] = {{u"M", true},  {u"MALE", true},    {u"0", true},
                              {u"F", false}, {u"FEMALE", false}, {u"1", false}};
constexpr Code kSmokerCodes[] = {{u"N", true},          {u"NS", true},      {u"NONSMOKER", true},
                                 {u"NON-SMOKER", true}, {u"0", true},       {u"S", false},
                                 {u"SM", false},        {u"SMOKER", false}, {u"1", false}};

// The code's value, or nothing for a text that is none of the codes.
template <std::size_t N>
std::optional<bool> lookUpCode(const QString& trimmed, const Code (&codes)[N]) {
    // The tables hold upper case only, so "male" and "Male" both match MALE.
    const QString upper = trimmed.toUpper();
    for (const Code& code : codes) {
        if (upper == code.text) {
            return code.first;
        }
    }
    return std::nullopt;
}

// The trimmed text of a cell that a point keeps: a copy, or one taken from `store`.
QString keptText(QStringView cell) {
    return cell.trimmed().toString();
}

template <typename Store> QString keptText(QStringView cell, Store& store) {
    return store.text(cell.trimmed());
}

// Both limits are exact as doubles. A fraction past the upper one, such as 2147483647.5, is
// refused although truncation would bring it back into range.
bool outsideInt32(double value) {
    return value < double(std::numeric_limits<std::int32_t>::min()) ||
           value > double(std::numeric_limits<std::int32_t>::max());
}

} // namespace

ModelPointRowReader::ModelPointRowReader(QString source, const Columns& columns)
    : source_(std::move(source)), columns_(columns) {}

bool ModelPointRowReader::hasColumn(MpField field) const {
    return columns_[std::size_t(field)] != kNoColumn;
}

QStringView ModelPointRowReader::cellOf(const std::vector<QStringView>& cells,
                                        MpField field) const {
    // A row shorter than the header gives an empty view for its missing cells, just as an absent
    // column does, so neither case reads past the end.
    const qsizetype column = columns_[std::size_t(field)];
    return column >= 0 && column < qsizetype(cells.size()) ? cells[std::size_t(column)]
                                                           : QStringView();
}

QString ModelPointRowReader::rowLabel(qsizetype rowIndex) const {
    // The header is row 1 of the file, so the first data row is row 2.
    return QStringLiteral("%1 row %2").arg(source_, QString::number(rowIndex + 2));
}

// The point is written only after the numeric checks pass, but a later text fault leaves it partly
// filled, so a caller must drop it whenever a message comes back.
QString ModelPointRowReader::read(const std::vector<QStringView>& cells, qsizetype rowIndex,
                                  ModelPoint& point) const {
    double numbers[kNumericCount];
    for (std::size_t k = 0; k < kNumericCount; ++k) {
        const QStringView text = cellOf(cells, kNumericFields[k].field).trimmed();
        if (text.isEmpty()) {
            numbers[k] = kNumericFields[k].fallback;
            continue;
        }
        // Not-a-number has to stop here: every comparison with it is false, so it would slip
        // through all the range tests below.
        if (!readDecimal(text, numbers[k]) || !std::isfinite(numbers[k])) {
            return QStringLiteral("%1: %2 = \"%3\" is not a number.")
                .arg(rowLabel(rowIndex), canonicalName(kNumericFields[k].field), text);
        }
    }
    const auto [spCode, age, sumAssured, annualPrem, duration, fundValue, initPols, mortMult] =
        numbers;

    // Tested before truncation, so -0.5 and 120.5 are refused while 35.9 passes and is stored as
    // 35. A missing age arrives as -1 and fails here.
    if (age < 0 || age > 120) {
        return QStringLiteral("%1: %2 must be between 0 and 120.")
            .arg(rowLabel(rowIndex), canonicalName(MpField::AgeAtEntry));
    }
    if (sumAssured <= 0) {
        return QStringLiteral("%1: %2 must be positive.")
            .arg(rowLabel(rowIndex), canonicalName(MpField::SumAssured));
    }
    if (mortMult < 0 || mortMult > 50) {
        return QStringLiteral("%1: MORT_MULT must be between 0 and 50.").arg(rowLabel(rowIndex));
    }
    if (annualPrem < 0 || fundValue < 0 || duration < 0 || initPols <= 0) {
        return QStringLiteral(
                   "%1: premiums, fund values, durations must be ≥ 0 and policy counts > 0.")
            .arg(rowLabel(rowIndex));
    }
    // Both become 32-bit integers; a value beyond that range cannot be represented.
    if (outsideInt32(spCode)) {
        return QStringLiteral("%1: %2 must be between -2147483648 and 2147483647.")
            .arg(rowLabel(rowIndex), canonicalName(MpField::SpCode));
    }
    // Negative durations were refused above, so only the upper limit can fail here.
    if (outsideInt32(duration)) {
        return QStringLiteral("%1: %2 must be between 0 and 2147483647.")
            .arg(rowLabel(rowIndex), canonicalName(MpField::DurationIfM));
    }

    // These casts drop the fraction, and are defined only because the range checks came first.
    point.spCode = std::int32_t(spCode);
    point.ageAtEntry = std::int32_t(age);
    point.durationIfM = std::int32_t(duration);
    point.sumAssured = sumAssured;
    point.annualPrem = annualPrem;
    point.fundValue = fundValue;
    point.initPols = initPols;
    point.mortMult = mortMult;

    point.polNumber = keptText(cellOf(cells, MpField::PolNumber), policyNumbers_);
    // Also catches a table without the column, whose cells all read as empty.
    if (point.polNumber.isEmpty()) {
        return QStringLiteral("%1: %2 is empty.")
            .arg(rowLabel(rowIndex), canonicalName(MpField::PolNumber));
    }
    point.uwClass = keptText(cellOf(cells, MpField::UwClass), classes_);

    // Without the column the point keeps the sex it came with; with it, a blank cell matches no
    // code and fails the row. Smoker status works the same way.
    if (hasColumn(MpField::Sex)) {
        const QString sex = keptText(cellOf(cells, MpField::Sex));
        const std::optional<bool> male = lookUpCode(sex, kSexCodes);
        if (!male) {
            return QStringLiteral("%1: SEX \"%2\" must be M or F.").arg(rowLabel(rowIndex), sex);
        }
        point.sex = *male ? QStringLiteral("M") : QStringLiteral("F");
    }
    if (hasColumn(MpField::SmokerStat)) {
        const QString smoker = keptText(cellOf(cells, MpField::SmokerStat));
        const std::optional<bool> nonSmoker = lookUpCode(smoker, kSmokerCodes);
        if (!nonSmoker) {
            return QStringLiteral("%1: SMOKER_STAT \"%2\" must be N or S.")
                .arg(rowLabel(rowIndex), smoker);
        }
        point.smokerStat = *nonSmoker ? QStringLiteral("N") : QStringLiteral("S");
    }
    return {};
}

} // namespace kivo
