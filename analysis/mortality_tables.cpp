/*
 * Loads mortality tables from a JSON definition and a CSV payload, and cuts single-life curves
 * from them. Loading resolves the definition, reads the payload it points to, collects decimal
 * rates by key and duration, and accepts the table only when each key's durations run from 1
 * without a gap. Lookups then build keys with the same function the loader used and fall back from
 * specific to general, so both sides must agree on the letters and the wildcard. The first problem
 * met ends loading with a failure, never a partly filled table.
 */
#include "analysis/mortality_tables.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <map>

namespace kivo::analysis {

namespace {

const QString kAny = QStringLiteral("*");

// Sex and smoker cells key by their first character, upper-cased: "male" keys as "M".
QString keyLetter(const CsvDocument& payload, qsizetype row, int col) {
    // An absent optional column gives the same empty text as a blank cell, which the key turns
    // into "*", so those rates apply to either status.
    if (col < 0)
        return {};
    return payload.cell(row, col).trimmed().left(1).toUpper();
}

// Truncates toward zero; values beyond int saturate instead of overflowing the conversion.
int truncatedToInt(double value) {
    // Both int limits are exactly representable as double, so a clamped value always fits the
    // cast.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(value, low, high));
}

QString anyIfEmpty(const QString& text) {
    return text.isEmpty() ? QStringLiteral("any") : text;
}

} // namespace

QString MortalityTableData::key(const QString& sex, const QString& smoker, int issueAge) {
    return QStringLiteral("%1|%2|%3")
        .arg(sex.isEmpty() ? kAny : sex, smoker.isEmpty() ? kAny : smoker,
             QString::number(issueAge));
}

// The lookup compares keys exactly, without trimming or upper-casing, so sex and smoker must
// arrive in the loader's form: "M" matches, "male" does not. The pointer refers into the rates map
// and holds only while that map is unchanged.
const std::vector<double>* MortalityTableData::ratesOf(const QString& sex, const QString& smoker,
                                                      int issueAge) const {
    // For M, S and age 40 the order is "M|S|40", "M|*|40", "*|S|40", "*|*|40". The issue age has
    // no wildcard, so a neighbouring age is never substituted.
    const QString keys[] = {key(sex, smoker, issueAge), key(sex, {}, issueAge),
                            key({}, smoker, issueAge), key({}, {}, issueAge)};
    for (const QString& candidate : keys) {
        // constFind neither inserts a missing key nor detaches the shared map, which keeps
        // concurrent lookups read-only.
        const auto found = rates.constFind(candidate);
        if (found != rates.constEnd())
            return &*found;
    }
    return nullptr;
}

std::size_t MortalityTableData::rateCount(const QString& sex, const QString& smoker,
                                          int issueAge) const {
    const std::vector<double>* found = ratesOf(sex, smoker, issueAge);
    return found == nullptr ? 0 : found->size();
}

Outcome<engine::MortalityCurve> MortalityTableData::curve(const QString& sex, const QString& smoker,
                                                          int issueAge, std::size_t years) const {
    if (const std::vector<double>* found = ratesOf(sex, smoker, issueAge)) {
        // A table shorter than the request shortens the curve instead of failing: 20 rates with 30
        // years asked gives 20.
        const std::size_t count = std::min(years, found->size());
        std::vector<double> q(found->begin(), found->begin() + static_cast<std::ptrdiff_t>(count));
        return Outcome<engine::MortalityCurve>::success(
            engine::MortalityCurve(issueAge, std::move(q)));
    }
    QString what = QStringLiteral("issue age %1").arg(issueAge);
    if (!sex.isEmpty() || !smoker.isEmpty())
        what += QStringLiteral(" (sex %1, smoker %2)").arg(anyIfEmpty(sex), anyIfEmpty(smoker));
    return Outcome<engine::MortalityCurve>::failure(
        QStringLiteral("Mortality table %1 has no rates for %2.").arg(name, what));
}

Outcome<MortalityTableData> loadMortality(Resolver& resolver, const QString& name,
                                          const QString& context) {
    using Result = Outcome<MortalityTableData>;

    const Outcome<QJsonObject> definition =
        resolver.object(ObjectKind::MortalityTable, name, context);
    if (!definition.ok())
        return fail(definition);
    const QString defRel = resolver.rel(resolver.lastPath());

    // A rateUnit that is missing or not a string reads as "perThousand"; only a different string
    // reaches the error below.
    const QString rateUnit =
        definition->value(QStringLiteral("rateUnit")).toString(QStringLiteral("perThousand"));
    const bool perThousand = rateUnit == QLatin1String("perThousand");
    if (!perThousand && rateUnit != QLatin1String("decimal")) {
        return Result::failure(
            QStringLiteral("%1: rateUnit must be \"perThousand\" or \"decimal\".").arg(defRel));
    }

    const QString payloadPath = resolver.payloadPath(*definition);
    const Outcome<CsvDocument> parsed = resolver.csv(payloadPath, defRel);
    if (!parsed.ok())
        return fail(parsed);
    const CsvDocument& payload = *parsed;
    const QString payloadRel = resolver.rel(payloadPath);

    const int issueAgeCol = column(payload, QStringLiteral("issueAge"));
    const int durationCol = column(payload, QStringLiteral("duration"));
    const int qCol = column(payload, QStringLiteral("q"));
    if (issueAgeCol < 0 || durationCol < 0 || qCol < 0) {
        return Result::failure(
            QStringLiteral("%1: mortality payload needs columns issueAge, duration, q.")
                .arg(defRel));
    }
    const int sexCol = column(payload, QStringLiteral("sex"));
    const int smokerCol = column(payload, QStringLiteral("smoker"));

    // Rate key -> duration -> decimal rate; a later row for the same cell replaces an earlier.
    QMap<QString, std::map<int, double>> byKey;
    for (qsizetype row = 0; row < payload.rows.size(); ++row) {
        const auto where = [&] {
            // The header takes row 1 and rows are counted from one, so index 0 is reported as row
            // 2.
            return QStringLiteral("%1 row %2").arg(payloadRel, QString::number(row + 2));
        };
        double numbers[3] = {};
        const int columns[3] = {issueAgeCol, durationCol, qCol};
        for (int i = 0; i < 3; ++i) {
            const Outcome<double> number = toNumber(payload.cell(row, columns[i]), where);
            if (!number.ok())
                return fail(number);
            numbers[i] = *number;
        }
        const double q = numbers[2];
        const double rate = perThousand ? q / 1000.0 : q;
        // The check runs on the converted rate, so a per-thousand q may reach 1000, while the
        // message quotes q as the payload has it. The negated form also rejects NaN, for which
        // both comparisons are false.
        if (!(rate >= 0.0 && rate <= 1.0)) {
            return Result::failure(QStringLiteral("%1: q = %2 is outside the valid range.")
                                       .arg(where(), QString::number(q, 'g', 6)));
        }
        // Fractions are cut off here, so ages 40 and 40.7 fall under one key and their rows can
        // replace each other.
        const QString rateKey =
            MortalityTableData::key(keyLetter(payload, row, sexCol),
                                    keyLetter(payload, row, smokerCol), truncatedToInt(numbers[0]));
        byKey[rateKey][truncatedToInt(numbers[1])] = rate;
    }

    MortalityTableData table;
    table.name = name;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        std::vector<double> rates;
        rates.reserve(it->size());
        // The inner map yields durations in ascending order whatever the row order, so one counter
        // finds the first gap: 1, 2, 4 stops at 4 and reports 3 missing. A duration of 0 or less
        // sorts first and is reported as missing duration 1.
        int expected = 1;
        for (const auto& [duration, rate] : *it) {
            if (duration != expected) {
                return Result::failure(QStringLiteral("%1: %2 is missing duration %3.")
                                           .arg(defRel, it.key(), QString::number(expected)));
            }
            rates.push_back(rate);
            ++expected;
        }
        table.rates.insert(it.key(), std::move(rates));
    }
    return Result::success(std::move(table));
}

} // namespace kivo::analysis
