#include "core/model_point_file.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kivo {

namespace {

// Adds one point to either kind of totals; each amount times policy count is one fused
// multiply-add, so the totals do not depend on how a compiler orders the arithmetic.
template <typename Totals> void addPoint(Totals& totals, const ModelPoint& point) {
    // Widened so that a hand-made point with extreme values cannot overflow.
    const auto attainedAge =
        std::int32_t(std::int64_t(point.ageAtEntry) + std::int64_t(point.durationIfM) / 12);
    if (totals.rows == 0) {
        totals.minAttainedAge = attainedAge;
        totals.maxAttainedAge = attainedAge;
    } else {
        totals.minAttainedAge = std::min(totals.minAttainedAge, attainedAge);
        totals.maxAttainedAge = std::max(totals.maxAttainedAge, attainedAge);
    }
    ++totals.rows;
    totals.policies += point.initPols;
    totals.sumAssured = std::fma(point.sumAssured, point.initPols, totals.sumAssured);
    totals.annualPremium = std::fma(point.annualPrem, point.initPols, totals.annualPremium);
    totals.fundValue = std::fma(point.fundValue, point.initPols, totals.fundValue);
}

} // namespace

ModelPointSummary ModelPointFile::summary() const {
    ModelPointSummary totals;
    std::map<std::int32_t, SpCodeSummary> byCode;
    for (const ModelPoint& point : points) {
        addPoint(totals, point);
        SpCodeSummary& entry = byCode.try_emplace(point.spCode).first->second;
        entry.spCode = point.spCode;
        addPoint(entry, point);
    }
    totals.bySpCode.reserve(qsizetype(byCode.size()));
    for (const auto& [code, entry] : byCode) {
        totals.bySpCode.append(entry);
    }
    return totals;
}

} // namespace kivo
