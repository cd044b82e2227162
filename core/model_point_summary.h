#pragma once

#include "core/model_point.h"

#include <QList>

#include <cstdint>
#include <map>

namespace kivo {

// Totals over the points of one product code, weighted by each record's policy count.
struct SpCodeSummary {
    std::int32_t spCode = 0;
    std::int64_t rows = 0;
    double policies = 0.0;
    double sumAssured = 0.0;
    double annualPremium = 0.0;
    double fundValue = 0.0;
    std::int32_t minAttainedAge = 0;
    std::int32_t maxAttainedAge = 0;

    bool operator==(const SpCodeSummary&) const = default;
};

// Totals over a whole file, with one entry per product code in ascending code order.
struct ModelPointSummary {
    std::int64_t rows = 0;
    double policies = 0.0;
    double sumAssured = 0.0;
    double annualPremium = 0.0;
    double fundValue = 0.0;
    std::int32_t minAttainedAge = 0;
    std::int32_t maxAttainedAge = 0;
    QList<SpCodeSummary> bySpCode;

    bool operator==(const ModelPointSummary&) const = default;
};

// Adds points one at a time, so that a table can be summarised without keeping its points.
class ModelPointSummaryBuilder {
public:
    void add(const ModelPoint& point);
    ModelPointSummary summary() const;

private:
    ModelPointSummary totals_;
    std::map<std::int32_t, SpCodeSummary> byCode_;
};

} // namespace kivo
