/*
 * Converts percentile bands to JSON and back by walking the same level table in both directions,
 * so the keys written and the keys looked up cannot drift apart.
 */
#include "analysis/band_json.h"

#include <QJsonArray>

#include <cmath>
#include <vector>

namespace kivo::analysis {

QString bandLevelKey(double level) {
    // Rounding matters because a level times 100 can fall just short of the whole number: 0.29
    // gives 28.999..., which truncation would name "p28".
    return QStringLiteral("p%1").arg(std::lround(level * 100.0), 2, 10, QLatin1Char('0'));
}

QJsonObject bandJson(const engine::Band& band) {
    QJsonObject object;
    for (const engine::BandLevel& percentile : engine::kBandLevels) {
        QJsonArray values;
        for (const double value : band.*percentile.values)
            values.append(value);
        object.insert(bandLevelKey(percentile.level), values);
    }
    return object;
}

engine::Band bandFromJson(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    engine::Band band;
    for (const engine::BandLevel& percentile : engine::kBandLevels) {
        std::vector<double>& values = band.*percentile.values;
        for (const QJsonValue element : object.value(bandLevelKey(percentile.level)).toArray())
            values.push_back(element.toDouble(0.0));
    }
    return band;
}

} // namespace kivo::analysis
