#include "core/model_point_file.h"

#include <algorithm>
#include <cmath>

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

void ModelPointSummaryBuilder::add(const ModelPoint& point) {
    addPoint(totals_, point);
    SpCodeSummary& entry = byCode_.try_emplace(point.spCode).first->second;
    entry.spCode = point.spCode;
    addPoint(entry, point);
}

ModelPointSummary ModelPointSummaryBuilder::summary() const {
    ModelPointSummary totals = totals_;
    totals.bySpCode.reserve(qsizetype(byCode_.size()));
    for (const auto& [code, entry] : byCode_) {
        totals.bySpCode.append(entry);
    }
    return totals;
}

ModelPointSummary ModelPointFile::summary() const {
    ModelPointSummaryBuilder builder;
    for (const ModelPoint& point : points) {
        builder.add(point);
    }
    return builder.summary();
}

} // namespace kivo
