/*
 * Expands one product definition into the study points of its model point file. The definition
 * gives the file, the codes to select and the default multipliers; each selected record then
 * settles its own values from three levels of defaults. The first problem found ends the work with
 * a failure, so the caller gets the complete list or none of it.
 */
#include "analysis/product_points.h"

#include "core/model_point_file.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <utility>

namespace kivo::analysis {

Outcome<QList<StudyPoint>> resolveProductPoints(Resolver& resolver, const QString& product,
                                                const QString& planRel) {
    using Result = Outcome<QList<StudyPoint>>;

    const Outcome<QJsonObject> definition = resolver.object(ObjectKind::Product, product, planRel);
    if (!definition.ok())
        return fail(definition);
    const QJsonObject& object = *definition;
    const QString productRel = resolver.rel(resolver.lastPath());

    const QString modelPoints = object.value(QLatin1String("modelPoints")).toString();
    if (modelPoints.isEmpty())
        return Result::failure(QStringLiteral("%1: modelPoints is required.").arg(productRel));
    const QString path = QDir(resolver.root()).filePath(modelPoints);
    // The path comes from the definition, so it has to be admitted before the file is hashed or
    // read.
    if (Status admitted = resolver.admit(path, productRel); !admitted.ok())
        return fail(admitted);
    resolver.hash(path);
    const Outcome<ModelPointFile> file = ModelPointFile::load(path);
    if (!file.ok())
        return fail(file);

    QList<int> spCodes;
    for (const QJsonValue code : object.value(QLatin1String("spCodes")).toArray())
        spCodes.append(code.toInt(0));
    const double multiplier = object.value(QLatin1String("mortalityMultiplier")).toDouble(1.0);
    const double deviation = object.value(QLatin1String("pricingDeviation")).toDouble(0.0);
    const QJsonObject codeDefaults = object.value(QLatin1String("spCodeDefaults")).toObject();
    // The pricing deviation is used as the factor 1 + deviation, so -1 or less would leave no
    // positive mortality.
    if (!(multiplier > 0.0 && deviation > -1.0)) {
        return Result::failure(
            QStringLiteral("%1: mortalityMultiplier must be > 0 and pricingDeviation > -1.")
                .arg(productRel));
    }

    QList<StudyPoint> points;
    const QList<ModelPoint>& records = file->points;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const ModelPoint& mp = records.at(i);
        // An empty list selects all records. Filtering comes first, so a negative code in a record
        // that is not selected does not fail the product.
        if (!spCodes.isEmpty() && !spCodes.contains(mp.spCode))
            continue;
        // Results keep the code -1 for a scenario's total over all codes; a negative code
        // would be counted into it.
        if (mp.spCode < 0) {
            // The header is row 1 and records count from 0, so record 0 is reported as row 2.
            return Result::failure(
                QStringLiteral("%1 row %2: SPCODE %3 is negative; product codes must be 0 or more.")
                    .arg(resolver.rel(path), QString::number(i + 2), QString::number(mp.spCode)));
        }
        const QString code = QString::number(mp.spCode);
        const QJsonObject defaults = codeDefaults.value(code).toObject();
        StudyPoint point;
        point.product = product;
        point.modelPoint = mp;
        // The most specific value wins: with 1.0 for the product, 0.9 for the code and 1.2 in the
        // record, the point gets 1.2. A record value of 0 or less means that the default stands.
        point.mortalityMultiplier =
            defaults.value(QLatin1String("mortalityMultiplier")).toDouble(multiplier);
        point.pricingDeviation =
            defaults.value(QLatin1String("pricingDeviation")).toDouble(deviation);
        if (mp.mortMult > 0.0)
            point.mortalityMultiplier = mp.mortMult;
        // Checked again because the code's defaults can replace the product values that passed
        // above.
        if (!(point.pricingDeviation > -1.0 && point.mortalityMultiplier > 0.0)) {
            return Result::failure(
                QStringLiteral("%1: SPCODE %2 defaults are invalid.").arg(productRel, code));
        }
        points.append(std::move(point));
    }
    return Result::success(std::move(points));
}

} // namespace kivo::analysis
