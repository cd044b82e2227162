/*
 * Reads a scenario definition into mortality transforms, a set of returns and the lines that
 * describe them. The mortality part is checked first, then one of three economic models supplies
 * the returns. The deterministic and paths models fill them at once, while a bootstrap yields only
 * a shape and a function that draws later. Shocks are applied to the set at hand, and for a
 * bootstrap once more to the drawn set. The returns of a pending bootstrap can be read only after
 * drawReturns, and loadScenario does both steps in one call.
 */
#include "analysis/scenario_objects.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace kivo::analysis {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Numbers in descriptions: general format, six significant digits, trailing zeros dropped.
QString decimal(double value) {
    return QString::number(value, 'g', 6);
}

// An absent parameter reads as NaN so that the engine's own checks refuse it when applied.
double parameter(const QJsonObject& object, const char* key) {
    // A value of another type, such as the string "1.1", falls back to NaN just as an absent one
    // does.
    return object.value(QLatin1String(key)).toDouble(kMissing);
}

// Turns one element of "transforms" into the engine's variant. Missing factors and rates become
// NaN here, while the whole-number fields take plain defaults, since an int has no NaN.
Outcome<engine::MortalityTransform> readTransform(const QJsonObject& object,
                                                  const QString& scenarioRel) {
    using Result = Outcome<engine::MortalityTransform>;
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("level"))
        return Result::success(engine::LevelMultiplier{parameter(object, "factor")});
    if (type == QLatin1String("ageBand")) {
        return Result::success(engine::AgeBandMultiplier{
            object.value(QLatin1String("fromAge")).toInt(0),
            object.value(QLatin1String("toAge")).toInt(0), parameter(object, "factor")});
    }
    if (type == QLatin1String("catastrophe")) {
        std::vector<int> years;
        for (const QJsonValue year : object.value(QLatin1String("policyYears")).toArray())
            years.push_back(year.toInt(0));
        // An absent "policyYears", or one that is not an array, reads as an empty array and so
        // ends here as well.
        if (years.empty()) {
            return Result::failure(
                QStringLiteral("%1: catastrophe needs \"policyYears\".").arg(scenarioRel));
        }
        return Result::success(
            engine::Catastrophe{parameter(object, "addPerThousand"), std::move(years)});
    }
    if (type == QLatin1String("improvement")) {
        // Without "fromPolicyYear" the improvement starts in policy year 1.
        return Result::success(
            engine::Improvement{parameter(object, "annualRate"),
                                object.value(QLatin1String("fromPolicyYear")).toInt(1)});
    }
    return Result::failure(QStringLiteral("%1: unknown transform type \"%2\" (expected level, "
                                          "ageBand, catastrophe, improvement).")
                               .arg(scenarioRel, type));
}

// The return set of one economic model and the line that describes it. A bootstrap set comes
// as its shape without returns, and `draw` makes it.
struct Economy {
    engine::ScenarioSet returns;
    QString description;
    // Empty when `returns` is already complete; readScenario tests it to decide whether the
    // drawing is put off.
    std::function<engine::ScenarioSet()> draw;
};

// A table's payload together with the names its messages need: `name` for descriptions and `rel`
// for errors about its cells.
struct ReturnTable {
    QString name;
    QString rel; // the table definition's project-relative path
    CsvDocument payload;
};

Outcome<ReturnTable> findReturnTable(Resolver& resolver, const QString& name,
                                     const QString& scenarioRel) {
    const Outcome<QJsonObject> definition = resolver.object(ObjectKind::Table, name, scenarioRel);
    if (!definition.ok())
        return fail(definition);
    // Taken straight after the lookup, before another call on the resolver can change what
    // lastPath returns.
    const QString tableRel = resolver.rel(resolver.lastPath());
    Outcome<CsvDocument> payload = resolver.csv(resolver.payloadPath(*definition), tableRel);
    if (!payload.ok())
        return fail(payload);
    return Outcome<ReturnTable>::success({name, tableRel, std::move(*payload)});
}

// Data rows count from 0 below a header in row 1, so index 0 is reported as row 2.
QString rowContext(const ReturnTable& table, qsizetype row) {
    return QStringLiteral("%1 row %2").arg(table.rel, QString::number(row + 2));
}

Outcome<Economy> deterministicEconomy(const QJsonObject& economic, std::uint64_t years,
                                      const QString& scenarioRel) {
    const double rate = parameter(economic, "annualRate");
    // An absent rate arrives as NaN and is refused by the isfinite test. A rate of -1 would wipe
    // out the whole fund in a year, so it is refused too.
    if (!std::isfinite(rate) || rate <= -1.0) {
        return Outcome<Economy>::failure(
            QStringLiteral("%1: economic.annualRate must be a number above -1.").arg(scenarioRel));
    }
    // One trial is enough because the return is the same in every year, so the run's trial count
    // is not used. A rate of 0.05 is described as "constant 5%".
    Economy economy{engine::ScenarioSet(1, years),
                    QStringLiteral("constant %1%").arg(decimal(rate * 100))};
    std::fill(economy.returns.returns.begin(), economy.returns.returns.end(), rate);
    return Outcome<Economy>::success(std::move(economy));
}

Outcome<Economy> bootstrapEconomy(Resolver& resolver, const QJsonObject& economic, int trials,
                                  std::uint64_t years, const QString& scenarioRel) {
    const Outcome<ReturnTable> found =
        findReturnTable(resolver, economic.value(QLatin1String("table")).toString(), scenarioRel);
    if (!found.ok())
        return fail(found);
    const ReturnTable& table = *found;

    // The column "total" is used unless the scenario names another.
    const QString columnName =
        economic.value(QLatin1String("column")).toString(QStringLiteral("total"));
    const int col = column(table.payload, columnName);
    if (col < 0) {
        return Outcome<Economy>::failure(QStringLiteral("%1: column \"%2\" not found in %3.")
                                             .arg(scenarioRel, columnName, table.rel));
    }
    std::vector<double> history;
    history.reserve(static_cast<std::size_t>(table.payload.rows.size()));
    // The whole column has to be numeric: one unreadable cell fails the scenario, because skipping
    // it would change the history that is sampled.
    for (qsizetype row = 0; row < table.payload.rows.size(); ++row) {
        const Outcome<double> value =
            toNumber(table.payload.cell(row, col), [&] { return rowContext(table, row); });
        if (!value.ok())
            return fail(value);
        history.push_back(*value);
    }

    const double feeSpread = economic.value(QLatin1String("feeSpread")).toDouble(0.0);
    const qint64 seed = economic.value(QLatin1String("seed")).toInteger(1);
    // The cast wraps a negative seed modulo 2^64, so -1 becomes the largest key and different
    // seeds keep different keys. The description shows the seed as it was written.
    const auto key = static_cast<std::uint64_t>(seed);
    // The fee spread is a fraction in the definition and is shown in basis points: 0.015 reads as
    // 150bp.
    const QString description = QStringLiteral("bootstrap %1 (%2 yrs) less %3bp, seed %4")
                                    .arg(table.name, QString::number(history.size()),
                                         decimal(feeSpread * 10000), QString::number(seed));
    // Drawn with no trials, the set meets every check of the drawing but holds no return.
    engine::ScenarioSet shape = engine::ScenarioSet::bootstrap(history, 0, years, key, feeSpread, 0);
    // The history is moved into the function only after the shape has been made from it. The
    // function owns its copies of everything it needs, since `table` and the other locals are gone
    // by the time it is called.
    Economy economy{std::move(shape), description,
                    [history = std::move(history), trials, years, key, feeSpread] {
                        return engine::ScenarioSet::bootstrap(
                            history, static_cast<std::size_t>(trials), years, key, feeSpread, 0);
                    }};
    return Outcome<Economy>::success(std::move(economy));
}

Outcome<Economy> pathsEconomy(Resolver& resolver, const QJsonObject& economic,
                              std::uint64_t projectionYears, const QString& scenarioRel) {
    const Outcome<ReturnTable> found =
        findReturnTable(resolver, economic.value(QLatin1String("table")).toString(), scenarioRel);
    if (!found.ok())
        return fail(found);
    const ReturnTable& table = *found;

    const qsizetype columns = table.payload.header.size();
    const qsizetype rows = table.payload.rows.size();
    // At least one trial column beside the policyYear column and at least one year are needed, or
    // the set would hold no return.
    if (columns < 2 || rows < 1) {
        return Outcome<Economy>::failure(
            QStringLiteral("%1: paths table needs a policyYear column plus one column per trial.")
                .arg(table.rel));
    }
    // Rows beyond the projection are never read, whatever they hold.
    const std::size_t trials = static_cast<std::size_t>(columns - 1);
    // Fewer rows than the projection give a shorter set, and setUpPair later cuts the pair's
    // horizon to it. With 20 rows and a projection of 30, the set has 20 years.
    const std::size_t years =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(rows), projectionYears);
    Economy economy{engine::ScenarioSet(trials, years),
                    QStringLiteral("%1 paths from %2").arg(QString::number(trials), table.name)};
    for (std::size_t year = 0; year < years; ++year) {
        const auto row = static_cast<qsizetype>(year);
        // Years are taken from the position of the row. The first column is not read, hence trial
        // + 1 for the cell.
        for (std::size_t trial = 0; trial < trials; ++trial) {
            const Outcome<double> value =
                toNumber(table.payload.cell(row, static_cast<qsizetype>(trial + 1)),
                         [&] { return rowContext(table, row); });
            if (!value.ok())
                return fail(value);
            // The set stores one trial's years together, the other way round from the table: with
            // 30 years, year 5 of trial 2 goes to 2 * 30 + 5 = 65.
            economy.returns.returns[trial * years + year] = *value;
        }
    }
    return Outcome<Economy>::success(std::move(economy));
}

// Only the bootstrap takes `trials` from the caller. A deterministic set has one trial and a paths
// set has one for each trial column, so code that needs the count should read it from the returns.
Outcome<Economy> readEconomy(Resolver& resolver, const QJsonObject& economic, int trials,
                             std::uint64_t projectionYears, const QString& scenarioRel) {
    const QString model = economic.value(QLatin1String("model")).toString();
    if (model == QLatin1String("deterministic"))
        return deterministicEconomy(economic, projectionYears, scenarioRel);
    if (model == QLatin1String("bootstrap"))
        return bootstrapEconomy(resolver, economic, trials, projectionYears, scenarioRel);
    if (model == QLatin1String("paths"))
        return pathsEconomy(resolver, economic, projectionYears, scenarioRel);
    return Outcome<Economy>::failure(
        QStringLiteral("%1: economic.model must be bootstrap, paths or deterministic (got \"%2\").")
            .arg(scenarioRel, model));
}

} // namespace

// Reads and checks everything about a scenario except the drawing of bootstrap returns, which is
// left in `draw`. The result already has its final description, transforms and shape, so it can be
// inspected before the costly step.
Outcome<PendingScenario> readScenario(Resolver& resolver, const QString& name, int trials,
                                      std::uint64_t projectionYears, const QString& context) {
    using Result = Outcome<PendingScenario>;

    const Outcome<QJsonObject> definition = resolver.object(ObjectKind::Scenario, name, context);
    if (!definition.ok())
        return fail(definition);
    const QString scenarioRel = resolver.rel(resolver.lastPath());

    PendingScenario pending;
    ResolvedScenario& scenario = pending.scenario;
    scenario.name = name;
    scenario.description = definition->value(QLatin1String("description")).toString();
    const QJsonObject mortality = definition->value(QLatin1String("mortality")).toObject();
    scenario.baseTable = mortality.value(QLatin1String("baseTable")).toString();
    scenario.appliesTo =
        mortality.value(QLatin1String("appliesTo")).toString(QStringLiteral("both"));

    // setUpPair treats an unknown word like "both", so a misspelt one has to be stopped here.
    if (scenario.appliesTo != QLatin1String("both") &&
        scenario.appliesTo != QLatin1String("experience") &&
        scenario.appliesTo != QLatin1String("charges")) {
        return Result::failure(
            QStringLiteral("%1: mortality.appliesTo must be both, experience or charges.")
                .arg(scenarioRel));
    }
    if (scenario.baseTable.isEmpty())
        return Result::failure(
            QStringLiteral("%1: mortality.baseTable is required.").arg(scenarioRel));

    for (const QJsonValue element : mortality.value(QLatin1String("transforms")).toArray()) {
        Outcome<engine::MortalityTransform> transform =
            readTransform(element.toObject(), scenarioRel);
        if (!transform.ok())
            return fail(transform);
        // Described before the next line moves the transform away. The two lists grow together, in
        // the order of the definition, which is also the order in which the transforms are handed
        // to the engine.
        scenario.stresses.append(QString::fromStdString(engine::describe(*transform)));
        scenario.transforms.push_back(std::move(*transform));
    }

    const QJsonObject economic = definition->value(QLatin1String("economic")).toObject();
    scenario.economicModel = economic.value(QLatin1String("model")).toString();
    // The engine reports bad values by throwing, and so can the shape and the shocks. Here such an
    // exception becomes a failure that names the scenario.
    try {
        Outcome<Economy> economy =
            readEconomy(resolver, economic, trials, projectionYears, scenarioRel);
        if (!economy.ok())
            return fail(economy);
        scenario.returns = std::move(economy->returns);
        // The economy is read last but listed first, so the lines run economy, mortality
        // transforms, shocks.
        scenario.stresses.prepend(economy->description);

        // Kept for the deferred drawing, since a shock applied to a set without trials changes no
        // return.
        std::vector<std::pair<int, double>> shocks;
        for (const QJsonValue element : economic.value(QLatin1String("shocks")).toArray()) {
            const QJsonObject shock = element.toObject();
            const int year = shock.value(QLatin1String("policyYear")).toInt(0);
            const double equity = shock.value(QLatin1String("equity")).toDouble(0.0);
            // A set still to be drawn holds no trials yet: this only checks the shock.
            scenario.returns.applyShock(year, equity);
            shocks.emplace_back(year, equity);
            scenario.stresses.append(QStringLiteral("equity %1% in year %2")
                                         .arg(decimal(equity * 100), QString::number(year)));
        }
        if (economy->draw) {
            // The shape the drawing gives, now that the shocks are checked on the empty set.
            scenario.returns.trials = static_cast<std::size_t>(trials);
            // Until this function runs, the set states its final number of trials but holds no
            // values, so only its shape may be used. The shocks are applied again in their
            // original order.
            pending.draw = [draw = std::move(economy->draw), shocks = std::move(shocks)] {
                engine::ScenarioSet returns = draw();
                for (const auto& [year, equity] : shocks)
                    returns.applyShock(year, equity);
                return returns;
            };
        }
    } catch (const std::exception& error) {
        return Result::failure(
            QStringLiteral("%1: %2").arg(scenarioRel, QString::fromUtf8(error.what())));
    }
    return Result::success(std::move(pending));
}

// Empties `draw` before calling it, so a second call does nothing and the history held by the
// function is released once the returns are made. Nothing is caught here: an exception from the
// drawing goes to the caller and leaves `draw` empty.
void PendingScenario::drawReturns() {
    if (draw)
        scenario.returns = std::exchange(draw, {})();
}

// Reads and draws in one step, for callers that need the returns at once. Those that want to put
// the drawing off use readScenario and call drawReturns themselves.
Outcome<ResolvedScenario> loadScenario(Resolver& resolver, const QString& name, int trials,
                                       std::uint64_t projectionYears, const QString& context) {
    Outcome<PendingScenario> pending =
        readScenario(resolver, name, trials, projectionYears, context);
    if (!pending.ok())
        return fail(pending);
    pending->drawReturns();
    return Outcome<ResolvedScenario>::success(std::move(pending->scenario));
}

} // namespace kivo::analysis
