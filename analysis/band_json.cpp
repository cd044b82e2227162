#include "analysis/band_json.h"

#include <QJsonArray>

#include <array>
#include <cmath>
#include <vector>

namespace kivo::analysis {

namespace {

struct Percentile {
    double level;
    std::vector<double> engine::Band::*values;
};

constexpr std::array<Percentile, 5> kPercentiles{{{0.05, &engine::Band::p05},
                                                  {0.25, &engine::Band::p25},
                                                  {0.50, &engine::Band::p50},
                                                  {0.75, &engine::Band::p75},
                                                  {0.95, &engine::Band::p95}}};

// "p" and the percentile as two digits: 0.05 gives p05.
QString keyOf(double level) {
    return QStringLiteral("p%1").arg(static_cast<int>(std::round(level * 100.0)), 2, 10,
                                     QLatin1Char('0'));
}

} // namespace

QJsonObject bandJson(const engine::Band& band) {
    QJsonObject object;
    for (const Percentile& percentile : kPercentiles) {
        QJsonArray values;
        for (const double value : band.*percentile.values)
            values.append(value);
        object.insert(keyOf(percentile.level), values);
    }
    return object;
}

engine::Band bandFromJson(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    engine::Band band;
    for (const Percentile& percentile : kPercentiles) {
        std::vector<double>& values = band.*percentile.values;
        for (const QJsonValue element : object.value(keyOf(percentile.level)).toArray())
            values.push_back(element.toDouble(0.0));
    }
    return band;
}

} // namespace kivo::analysis
