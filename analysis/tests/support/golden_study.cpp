/*
 * Builds two complete study inputs in memory, with small helpers filling in the points and
 * scenarios. The stress study starts from the result of goldenStudyInputs and replaces the plan
 * name, points, scenarios, mortality tables and targets, so a change to any other setting there
 * reaches both studies. Scenarios find their mortality table by name, so each baseTable must match
 * a key of the mortality map.
 */
#include "analysis/tests/support/golden_study.h"

#include "engine/mortality_transform.h"

namespace kivo::test {

namespace {

// Fixes the issue age at 40, the age the "Flat" table is keyed by; withLife overrides it where a
// point needs another.
analysis::StudyPoint point(const QString& product, int code, const QString& policy, double face,
                           double premium, double fund, double policies, int months,
                           double multiplier) {
    analysis::StudyPoint point;
    point.product = product;
    point.modelPoint.spCode = code;
    point.modelPoint.polNumber = policy;
    point.modelPoint.ageAtEntry = 40;
    point.modelPoint.sumAssured = face;
    point.modelPoint.annualPrem = premium;
    point.modelPoint.fundValue = fund;
    point.modelPoint.initPols = policies;
    point.modelPoint.durationIfM = months;
    point.mortalityMultiplier = multiplier;
    return point;
}

analysis::ResolvedScenario scenario(const QString& name, std::size_t years,
                                    std::vector<engine::MortalityTransform> transforms,
                                    const QString& stress) {
    analysis::ResolvedScenario scenario;
    scenario.name = name;
    scenario.economicModel = QStringLiteral("deterministic");
    scenario.baseTable = QStringLiteral("Flat");
    scenario.transforms = std::move(transforms);
    scenario.returns = engine::ScenarioSet(1, years);
    // These texts are not derived from the transforms, so a changed multiplier needs its text
    // changed by hand.
    scenario.stresses = QStringList{QStringLiteral("0% a year"), stress};
    scenario.appliesTo = QStringLiteral("both");
    return scenario;
}

// Works on its own copy of the point and returns it, so it can wrap a call to point() inside a
// list.
analysis::StudyPoint withLife(analysis::StudyPoint point, int age, const QString& sex,
                              const QString& smoker, double pricingDeviation) {
    point.modelPoint.ageAtEntry = age;
    point.modelPoint.sex = sex;
    point.modelPoint.smokerStat = smoker;
    point.pricingDeviation = pricingDeviation;
    return point;
}

analysis::ResolvedScenario stressedOnly(const QString& name, const QString& appliesTo) {
    analysis::ResolvedScenario scenario;
    scenario.name = name;
    scenario.economicModel = QStringLiteral("deterministic");
    scenario.baseTable = QStringLiteral("Steps");
    scenario.transforms = {engine::LevelMultiplier{1.5}};
    // One inner list is one trial; its five returns cover the five projection years taken over
    // from goldenStudyInputs.
    scenario.returns = engine::ScenarioSet::fromTrials({{0.03, -0.02, 0.05, 0.01, 0.04}});
    scenario.stresses = QStringList{QStringLiteral("x1.5 all ages")};
    scenario.appliesTo = appliesTo;
    return scenario;
}

} // namespace

analysis::StudyInputs stressGoldenStudyInputs() {
    analysis::StudyInputs inputs = goldenStudyInputs();
    inputs.runPlan = QStringLiteral("StressGolden");
    inputs.points = {
        withLife(point(QStringLiteral("UL"), 7, QStringLiteral("X1"), 1000, 12, 0, 1, 24, 0.8), 40,
                 QStringLiteral("M"), QStringLiteral("S"), 0.1),
        withLife(point(QStringLiteral("UL"), 9, QStringLiteral("X2"), 2000, 30, 0, 2, 0, 1.0), 50,
                 {}, {}, 0.0)};
    inputs.scenarios = {stressedOnly(QStringLiteral("Experience"), QStringLiteral("experience")),
                        stressedOnly(QStringLiteral("Charges"), QStringLiteral("charges"))};
    analysis::MortalityTableData table;
    table.name = QStringLiteral("Steps");
    std::vector<double> male;
    // Runs from 0.004 at k = 0 to 0.012 at k = 8. Nine rates are enough for the first point: two
    // years in force plus five projected make seven.
    for (int k = 0; k < 9; ++k)
        male.push_back(0.004 + 0.001 * k);
    table.rates.insert(analysis::MortalityTableData::key(QStringLiteral("M"), {}, 40), male);
    // No key holds both M and S, so the first point has to fall back. The 0.03 here is far from
    // the M rates, so taking the wrong key would show in the results.
    table.rates.insert(analysis::MortalityTableData::key({}, QStringLiteral("S"), 40),
                       std::vector<double>(9, 0.03));
    // Three rates against five projection years make the table end before the projection does.
    table.rates.insert(analysis::MortalityTableData::key({}, {}, 50), {0.01, 0.015, 0.02});
    // Assigns a new map instead of inserting, which drops the "Flat" table inherited from
    // goldenStudyInputs.
    inputs.mortality = {{table.name, table}};
    inputs.targets = {analysis::StudyTarget{QStringLiteral("Year 3"), 0, 3}};
    return inputs;
}

analysis::StudyInputs goldenStudyInputs() {
    analysis::StudyInputs inputs;
    inputs.root = QStringLiteral("/nonexistent");
    inputs.runPlan = QStringLiteral("Golden");
    inputs.runConfig = QStringLiteral("HandChecked");
    inputs.points = {
        point(QStringLiteral("Term"), 101, QStringLiteral("A1"), 1000, 25, 0, 1, 0, 1.0),
        point(QStringLiteral("Term"), 101, QStringLiteral("A2"), 1000, 5, 0, 2, 0, 1.0),
        point(QStringLiteral("UL"), 202, QStringLiteral("B1"), 2000, 30, 100, 1, 24, 0.5)};
    // The second scenario has returns for three years although projectionYears is 5, and its
    // multiplier turns the flat 0.01 into 0.02.
    inputs.scenarios = {scenario(QStringLiteral("Flat"), 5, {}, QStringLiteral("no stress")),
                        scenario(QStringLiteral("Heavy"), 3, {engine::LevelMultiplier{2.0}},
                                 QStringLiteral("x2 all ages"))};
    analysis::MortalityTableData table;
    table.name = QStringLiteral("Flat");
    // Ten rates reach past the longest need: the UL point is two years in force and is projected
    // for up to five more.
    table.rates.insert(analysis::MortalityTableData::key({}, {}, 40),
                       std::vector<double>(10, 0.01));
    inputs.mortality.insert(table.name, table);
    inputs.targets = {analysis::StudyTarget{QStringLiteral("Year 3"), 0, 3}};
    inputs.confidence = 0.9;
    inputs.maxPremium = 100.0;
    inputs.solvePremiums = true;
    inputs.projectionYears = 5;
    inputs.trials = 1;
    inputs.threads = 1;
    inputs.comorbidityLogSd = 0.0;
    inputs.comorbiditySeed = 1;
    return inputs;
}

} // namespace kivo::test
