/*
 * Builds one checked StudyInputs value from the names of a run configuration and a run plan.
 * Settings and targets are read first, then the plan's products become points, then its scenarios
 * bring in the mortality tables they name, and finally each point is tested against each scenario.
 * A single resolver carries all these reads, so the file hashes are collected from it once they
 * are done. Pending returns are drawn last, after the caller's optional check has accepted the
 * study. The first failure ends the call, so each step can rely on what the earlier ones
 * established.
 */
#include "analysis/study_inputs.h"

#include "analysis/product_points.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

namespace kivo::analysis {

namespace {

// The study keys of a run configuration. A key that is absent or of another JSON type, or a
// whole-number key holding something else, reads as its default.
Status readSettings(const QJsonObject& config, const QString& configRel, StudyInputs& inputs) {
    inputs.trials = config.value(QLatin1String("trials")).toInt(1000);
    // Kept as a signed int until its range is checked: cast at once to the unsigned field, -1
    // would turn into a huge year count.
    const int projectionYears = config.value(QLatin1String("projectionYears")).toInt(120);
    inputs.confidence = config.value(QLatin1String("confidence")).toDouble(0.9);
    inputs.maxPremium = config.value(QLatin1String("maxPremium")).toDouble(250000.0);
    inputs.solvePremiums = config.value(QLatin1String("solvePremiums")).toBool(true);
    // A missing comorbidity object converts to an empty one, so logSd becomes 0.0 and seed 1
    // without a separate test. The runtime object below works the same way.
    const QJsonObject comorbidity = config.value(QLatin1String("comorbidity")).toObject();
    inputs.comorbidityLogSd = comorbidity.value(QLatin1String("logSd")).toDouble(0.0);
    inputs.comorbiditySeed = comorbidity.value(QLatin1String("seed")).toInteger(1);

    // Written as the negation of the accepted range, so a NaN, for which both comparisons are
    // false, would be refused as well.
    if (!(inputs.comorbidityLogSd >= 0.0 && inputs.comorbidityLogSd <= 2.0)) {
        return Status::failure(
            QStringLiteral("%1: comorbidity.logSd must be between 0 and 2.").arg(configRel));
    }
    const QJsonObject runtime = config.value(QLatin1String("runtime")).toObject();
    // A negative count is raised to 0, the value that leaves the choice to execution; -4 is
    // therefore not an error.
    inputs.threads = std::max(0, runtime.value(QLatin1String("threads")).toInt(0));

    if (inputs.trials < 1 || inputs.trials > 1000000) {
        return Status::failure(
            QStringLiteral("%1: trials must be between 1 and 1,000,000.").arg(configRel));
    }
    if (projectionYears < 1 || projectionYears > 150) {
        return Status::failure(
            QStringLiteral("%1: projectionYears must be between 1 and 150.").arg(configRel));
    }
    inputs.projectionYears = static_cast<std::uint64_t>(projectionYears);
    if (!(inputs.confidence > 0.0 && inputs.confidence <= 1.0))
        return Status::failure(QStringLiteral("%1: confidence must be in (0, 1].").arg(configRel));
    return Status::success();
}

// Appends the targets in configuration order. An element that is not an object converts to an
// empty one, ends up with both years at 0 and is refused by the first test.
Status readTargets(const QJsonObject& config, const QString& configRel, StudyInputs& inputs) {
    for (const QJsonValue element : config.value(QLatin1String("targets")).toArray()) {
        const QJsonObject object = element.toObject();
        StudyTarget target;
        target.label = object.value(QLatin1String("label")).toString();
        target.attainedAgeEnd = object.value(QLatin1String("attainedAgeEnd")).toInt(0);
        target.policyYear = object.value(QLatin1String("policyYear")).toInt(0);
        if (target.attainedAgeEnd < 1 && target.policyYear < 1) {
            return Status::failure(
                QStringLiteral("%1: each target needs policyYear or attainedAgeEnd.")
                    .arg(configRel));
        }
        // The generated label follows the field that targetProjectionYear uses: an unlabelled
        // target with policyYear 20 and attainedAgeEnd 85 becomes "Year 20".
        if (target.label.isEmpty()) {
            target.label = target.policyYear >= 1
                               ? QStringLiteral("Year %1").arg(target.policyYear)
                               : QStringLiteral("Age %1").arg(target.attainedAgeEnd);
        }
        inputs.targets.append(target);
    }
    // Also reached when the targets key is absent or not an array, since toArray() then yields an
    // empty list.
    if (inputs.targets.isEmpty())
        return Status::failure(
            QStringLiteral("%1: at least one target is required.").arg(configRel));
    return Status::success();
}

// The names of a run plan list; an element that is not a string reads as the empty name. A
// name listed twice would be counted twice and give results that can never be published
// (their keys collide), so it is refused.
Outcome<QStringList> planList(const QJsonObject& plan, const char* key, const char* what,
                              const QString& planRel) {
    QStringList names;
    QSet<QString> seen;
    // Names are compared exactly, including case. Two elements that are not strings both read as
    // the empty name, so the second is refused as a duplicate.
    for (const QJsonValue element : plan.value(QLatin1String(key)).toArray()) {
        const QString name = element.toString();
        if (seen.contains(name)) {
            return Outcome<QStringList>::failure(
                QStringLiteral("%1: %2 \"%3\" is listed more than once.")
                    .arg(planRel, QLatin1String(what), name));
        }
        seen.insert(name);
        names.append(name);
    }
    // An absent list is a success with no names; resolveStudyInputs refuses it later, through its
    // tests for empty points and empty scenarios.
    return Outcome<QStringList>::success(names);
}

// How many rates the curves of a study's points hold. Thousands of points share a few curves,
// so each is built once.
class CurveLengths {
public:
    // The returned reference stays valid while this object lives, because later insertions into a
    // std::map do not move its existing entries.
    const Outcome<std::size_t>& of(const MortalityTableData& table, const ModelPoint& mp,
                                   std::size_t years) {
        // The table is identified by its address, so tables must not be moved or replaced while
        // the cache is in use.
        Key key{&table, mp.sex, mp.smokerStat, mp.ageAtEntry, years};
        auto found = known_.find(key);
        if (found == known_.end()) {
            const Outcome<engine::MortalityCurve> curve =
                table.curve(mp.sex, mp.smokerStat, mp.ageAtEntry, years);
            // Only the number of rates is kept and the curve itself is dropped. A failure is
            // stored with its message in the same way.
            found = known_
                        .emplace(std::move(key),
                                 curve.ok() ? Outcome<std::size_t>::success(curve->q().size())
                                            : Outcome<std::size_t>::failure(curve.error))
                        .first;
        }
        return found->second;
    }

private:
    using Key = std::tuple<const MortalityTableData*, QString, QString, int, std::size_t>;
    std::map<Key, Outcome<std::size_t>> known_;
};

// Every point must have rates under every scenario's base table for at least one projection
// year, and every target must fall inside that projection or before it.
Status checkPair(const StudyInputs& inputs, const StudyPoint& point,
                 const ResolvedScenario& scenario, const MortalityTableData& table,
                 CurveLengths& curves) {
    const ModelPoint& mp = point.modelPoint;
    const int inForce = yearsInForce(mp);
    // The curve starts at the entry age, so the years already in force are requested on top of the
    // projection: 120 projection years for a point 10 years in force ask for 130 rates.
    const Outcome<std::size_t>& rates =
        curves.of(table, mp, static_cast<std::size_t>(inputs.projectionYears + inForce));
    if (!rates.ok()) {
        return Status::failure(
            QStringLiteral("%1 (%2): %3").arg(mp.polNumber, point.product, rates.error));
    }
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. With 10 years
    // in force, 60 rates leave 50 years, while 8 rates leave 0.
    const std::size_t remaining =
        *rates > static_cast<std::size_t>(inForce) ? *rates - static_cast<std::size_t>(inForce) : 0;
    // The shortest of the three limits wins: 50 years of rates, 40 years of returns and a 120-year
    // projection give a horizon of 40. This needs returns.years to be set even where the returns
    // are still to be drawn.
    const std::size_t horizon = std::min(
        {remaining, scenario.returns.years, static_cast<std::size_t>(inputs.projectionYears)});
    // Tested apart from the targets, because a study whose targets have all passed would otherwise
    // get through with nothing to project.
    if (horizon == 0) {
        return Status::failure(QStringLiteral("%1: no projection years remain (duration in force "
                                              "exceeds the mortality table).")
                                   .arg(mp.polNumber));
    }
    // A target in the last year of the horizon is accepted. Issue age 45, 10 years in force and
    // attained age 85 give year 30, which fits a horizon of 30 but not one of 29.
    for (const StudyTarget& target : inputs.targets) {
        const int year = targetProjectionYear(target, mp);
        // The test for year >= 1 comes first so that a negative year, meaning a target already
        // passed, is never cast to an unsigned size.
        if (year >= 1 && static_cast<std::size_t>(year) > horizon) {
            return Status::failure(
                QStringLiteral("Target \"%1\" is projection year %2 for %3 (issue age %4, %5 "
                               "years in force), outside the %6-year projection of scenario %7.")
                    .arg(target.label, QString::number(year), mp.polNumber,
                         QString::number(mp.ageAtEntry), QString::number(inForce),
                         QString::number(horizon), scenario.name));
        }
    }
    return Status::success();
}

} // namespace

// Part years are dropped: 35 months count as 2 years.
int yearsInForce(const ModelPoint& point) {
    return point.durationIfM / 12;
}

// Both kinds of target are first counted in years from issue, then shifted by the time in force.
// At issue age 45 and 35 months in force, attained age 65 and policy year 20 both give 20 - 2 =
// 18.
int targetProjectionYear(const StudyTarget& target, const ModelPoint& point) {
    const int year =
        target.policyYear >= 1 ? target.policyYear : target.attainedAgeEnd - point.ageAtEntry;
    return year - yearsInForce(point);
}

Outcome<StudyInputs> resolveStudyInputs(const QString& projectRoot, const QString& runPlan,
                                        const QString& runConfig, InputScope scope,
                                        const InputsCheck& beforeReturns) {
    return resolveStudyInputs(ProjectIndex(projectRoot), runPlan, runConfig, scope,
                              beforeReturns);
}

Outcome<StudyInputs> resolveStudyInputs(const ProjectIndex& project, const QString& runPlan,
                                        const QString& runConfig, InputScope scope,
                                        const InputsCheck& beforeReturns) {
    using Result = Outcome<StudyInputs>;

    Resolver resolver(project, scope);
    StudyInputs inputs;

    const Outcome<QJsonObject> config =
        resolver.object(ObjectKind::RunConfig, runConfig, QStringLiteral("Run"));
    if (!config.ok())
        return fail(config);
    // Taken before the resolver loads the run plan, since lastPath() moves on with later reads and
    // messages would then name another file.
    const QString configRel = resolver.rel(resolver.lastPath());
    if (Status status = readSettings(*config, configRel, inputs); !status.ok())
        return fail(status);
    if (Status status = readTargets(*config, configRel, inputs); !status.ok())
        return fail(status);

    const Outcome<QJsonObject> plan =
        resolver.object(ObjectKind::RunPlan, runPlan, QStringLiteral("Run"));
    if (!plan.ok())
        return fail(plan);
    const QString planRel = resolver.rel(resolver.lastPath());

    const Outcome<QStringList> products = planList(*plan, "products", "product", planRel);
    if (!products.ok())
        return fail(products);
    for (const QString& product : *products) {
        Outcome<QList<StudyPoint>> points = resolveProductPoints(resolver, product, planRel);
        if (!points.ok())
            return fail(points);
        inputs.points.append(std::move(*points));
    }
    // Catches an empty product list as well as products that yield no points; one product without
    // points passes if another supplies some.
    if (inputs.points.isEmpty()) {
        return Result::failure(
            QStringLiteral("%1: the run plan has no model points (check products).").arg(planRel));
    }

    const Outcome<QStringList> scenarios = planList(*plan, "scenarios", "scenario", planRel);
    if (!scenarios.ok())
        return fail(scenarios);
    // Bootstrap returns, by far the largest input, are drawn only once the study is judged.
    std::vector<std::function<engine::ScenarioSet()>> draws;
    // Each pass adds one scenario and one draw, so both lists share their indexes. The final loop
    // depends on that.
    for (const QString& name : *scenarios) {
        Outcome<PendingScenario> pending =
            readScenario(resolver, name, inputs.trials, inputs.projectionYears, planRel);
        if (!pending.ok())
            return fail(pending);
        ResolvedScenario& scenario = pending->scenario;
        // Refers into the pending scenario, so it must not be used after the scenario is moved
        // into the inputs below.
        const QString& baseTable = scenario.baseTable;
        // Scenarios that name the same base table share one loaded copy.
        if (!inputs.mortality.contains(baseTable)) {
            // The loader has since read the return table; the scenario file is named instead.
            const QString scenarioRel =
                resolver.rel(resolver.index().value(Resolver::key(ObjectKind::Scenario, name)));
            Outcome<MortalityTableData> table = loadMortality(resolver, baseTable, scenarioRel);
            if (!table.ok())
                return fail(table);
            inputs.mortality.insert(baseTable, std::move(*table));
        }
        inputs.scenarios.append(std::move(scenario));
        draws.push_back(std::move(pending->draw));
    }
    if (inputs.scenarios.isEmpty())
        return Result::failure(QStringLiteral("%1: the run plan lists no scenarios.").arg(planRel));

    // Created only after the last table has been inserted, because its keys hold table addresses.
    CurveLengths curves;
    for (const StudyPoint& point : inputs.points) {
        for (const ResolvedScenario& scenario : inputs.scenarios) {
            // The lookup cannot miss, since the loop above loaded the base table of every
            // scenario. constFind also avoids detaching the map, which could change those
            // addresses.
            const MortalityTableData& table = *inputs.mortality.constFind(scenario.baseTable);
            if (Status status = checkPair(inputs, point, scenario, table, curves); !status.ok())
                return fail(status);
        }
    }

    // Filled in before the check is called, so that it can judge the names and hashes too.
    inputs.root = project.root();
    inputs.runPlan = runPlan;
    inputs.runConfig = runConfig;
    inputs.inputHashes = resolver.hashes();
    if (beforeReturns) {
        if (const QString refusal = beforeReturns(inputs); !refusal.isEmpty())
            return Result::failure(refusal);
    }
    // An empty draw means the scenario keeps the returns it already has; calling it would throw.
    // Horizons were checked against returns.years, so a drawn set has to keep that year count.
    for (qsizetype s = 0; s < inputs.scenarios.size(); ++s) {
        if (draws[std::size_t(s)])
            inputs.scenarios[s].returns = draws[std::size_t(s)]();
    }
    return Result::success(std::move(inputs));
}

} // namespace kivo::analysis
