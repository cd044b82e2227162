/*
 * Turns the study's per-pair rows into totals for each scenario and each product code within it.
 * Row indices are first split by scenario; each scenario's rows are then added, in order, to one
 * group for the whole scenario and one for their code, and finishing a group turns its weighted
 * sums into means. Scenarios share no state, so `assemble` runs `aggregateScenario` for several at
 * once, while `AdequacyStudy::aggregate` takes them in turn. The fund and margin bands are not set
 * here.
 */
#include "analysis/study_aggregation.h"
#include "analysis/adequacy_study.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace kivo::analysis {

namespace {

// Running sums of one group; target means are kept as face weights and weighted sums.
struct Group {
    // Until `finish`, `inForceFraction` holds face-weighted sums, not fractions.
    StudyAggregate totals;
    std::vector<double> targetWeight;
    std::vector<double> targetSum;

    explicit Group(int targetCount) : targetWeight(targetCount, 0.0), targetSum(targetCount, 0.0) {}

    void add(const StudyRow& row) {
        const double weight = row.faceAmount * row.policyCount;
        totals.rows += 1;
        totals.policies += row.policyCount;
        totals.faceAmount = std::fma(row.faceAmount, row.policyCount, totals.faceAmount);
        totals.annualPremium = std::fma(row.annualPremium, row.policyCount, totals.annualPremium);
        totals.fundValue = std::fma(row.fundValue, row.policyCount, totals.fundValue);
        totals.expectedBenefitCollected =
            std::fma(weight, row.probabilityBenefitPaid, totals.expectedBenefitCollected);

        const std::size_t targets =
            std::min<std::size_t>(targetWeight.size(), row.targetProbability.size());
        for (std::size_t i = 0; i < targets; ++i) {
            const double probability = row.targetProbability[static_cast<qsizetype>(i)];
            // A value that is not finite would spoil the whole sum. Its weight is left out too, so
            // the mean covers only rows that have a value for this target.
            if (!std::isfinite(probability))
                continue;
            targetWeight[i] += weight;
            targetSum[i] = std::fma(weight, probability, targetSum[i]);
        }

        // A row with fewer years adds nothing to the later ones, yet its weight still counts in
        // the divisor. With weight 100 at 0.9 in year 3 and weight 300 ending at year 2, year 3
        // comes to 90 / 400 = 0.225.
        std::vector<double>& inForce = totals.inForceFraction;
        if (inForce.size() < row.inForceFraction.size())
            inForce.resize(row.inForceFraction.size(), 0.0);
        for (std::size_t y = 0; y < row.inForceFraction.size(); ++y)
            inForce[y] = std::fma(weight, row.inForceFraction[y], inForce[y]);

        // Only the first target's solved premium counts, and a surplus never offsets another row's
        // shortfall: solved 120 against 100 charged on 10 policies adds 200, solved 80 adds 0.
        if (!row.solvedPremium.isEmpty() && row.solvedPremium.front().has_value()) {
            const double shortfall = std::max(*row.solvedPremium.front() - row.annualPremium, 0.0);
            totals.premiumShortfall = std::fma(shortfall, row.policyCount, totals.premiumShortfall);
        }
    }

    // Works on a copy, so the group keeps its raw sums. A negative code leaves `spCode` empty,
    // which marks the scenario's total.
    StudyAggregate finish(const QString& scenario, int code) const {
        StudyAggregate aggregate = totals;
        aggregate.scenario = scenario;
        if (code >= 0)
            aggregate.spCode = code;
        for (std::size_t i = 0; i < targetWeight.size(); ++i) {
            aggregate.targetProbability.append(targetWeight[i] > 0.0
                                                   ? targetSum[i] / targetWeight[i]
                                                   : std::numeric_limits<double>::quiet_NaN());
        }
        // Without face amount there is nothing to divide by, and the means stay at their sums.
        if (aggregate.faceAmount > 0.0) {
            aggregate.probabilityBenefitPaid =
                aggregate.expectedBenefitCollected / aggregate.faceAmount;
            for (double& fraction : aggregate.inForceFraction)
                fraction /= aggregate.faceAmount;
        }
        return aggregate;
    }
};

// One request per 64-byte line, so every eighth double; for the per-target lists only the first
// line is asked for.
void prefetchValues(const StudyRow& row) {
    constexpr std::size_t kLine = 64 / sizeof(double);
    for (std::size_t year = 0; year < row.inForceFraction.size(); year += kLine)
        __builtin_prefetch(row.inForceFraction.data() + year);
    __builtin_prefetch(row.targetProbability.constData());
    __builtin_prefetch(row.solvedPremium.constData());
}

} // namespace

std::vector<std::vector<qsizetype>> rowsByScenario(const QList<StudyRow>& rows) {
    std::vector<std::vector<qsizetype>> indices;
    QHash<QString, std::size_t> scenarioOf;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto found = scenarioOf.constFind(rows[i].scenario);
        // A new scenario gets the next free index, which equals `indices.size()` and so triggers
        // the insertion below.
        const std::size_t scenario = found != scenarioOf.constEnd() ? *found : scenarioOf.size();
        if (scenario == indices.size()) {
            scenarioOf.insert(rows[i].scenario, scenario);
            indices.emplace_back();
        }
        indices[scenario].push_back(i);
    }
    return indices;
}

QList<StudyAggregate> aggregateScenario(const QList<StudyRow>& rows,
                                        const std::vector<qsizetype>& indices, int targetCount) {
    // A negative count would become a huge vector size in `Group`.
    const int targets = std::max(targetCount, 0);
    // The map's key order is the order of the aggregates returned.
    std::map<int, Group> groups;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // The rows' per-year and per-target values lie apart from the rows, often written by
        // other cores: asked for a few rows ahead, they arrive while earlier rows are added.
        constexpr std::size_t kRowsAhead = 8;
        if (i + kRowsAhead < indices.size())
            prefetchValues(rows[indices[i + kRowsAhead]]);
        const StudyRow& row = rows[indices[i]];
        // Every row counts toward its scenario's total and toward its own product code.
        for (const int code : {BatchSums::kTotalCode, row.spCode})
            groups.try_emplace(code, targets).first->second.add(row);
    }
    QList<StudyAggregate> aggregates;
    // The scenario's name is read from the first row, so there must be one.
    if (indices.empty())
        return aggregates;
    const QString& scenario = rows[indices.front()].scenario;
    for (const auto& [code, group] : groups)
        aggregates.append(group.finish(scenario, code));
    return aggregates;
}

QList<StudyAggregate> AdequacyStudy::aggregate(const QList<StudyRow>& rows, int targetCount) {
    QList<StudyAggregate> aggregates;
    for (const std::vector<qsizetype>& indices : rowsByScenario(rows))
        aggregates.append(aggregateScenario(rows, indices, targetCount));
    return aggregates;
}

} // namespace kivo::analysis
