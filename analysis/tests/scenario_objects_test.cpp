/*
 * Resolves scenario files into the returns and mortality transforms that the engine runs on, and
 * checks values, descriptions and error texts. loadScenario takes the number of trials and the
 * projection years from the caller, then builds the returns by one of three models: a constant
 * rate, a bootstrap from a history table, or paths read from a table. Shocks are applied to the
 * returns afterwards. The `stresses` list describes the result in a fixed order: returns,
 * transforms, then shocks. Tests either load the fixture's own scenarios or write a scenario S,
 * and at times its return table, before calling `load`.
 */
#include "analysis/scenario_objects.h"

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <variant>

namespace kivo::analysis {
namespace {

using test::FixtureProject;

// The file that refers to the scenario. It appears in the message when the scenario cannot be
// found, whereas faults inside a scenario are reported under the scenario's own path.
const QString kPlanRel = QStringLiteral("runs/QuarterlyValuation.runplan.json");
const QString kScenarioRel = QStringLiteral("scenarios/S.scenario.json");

// The defaults of 200 trials and 40 years apply to most cases below. A shock in year 41 counts as
// outside the projection because of them.
Outcome<ResolvedScenario> load(const FixtureProject& project, const QString& name, int trials = 200,
                               std::uint64_t years = 40) {
    Resolver resolver(project.root());
    return loadScenario(resolver, name, trials, years, kPlanRel);
}

// Text that does not parse gives an empty object rather than an error, so a typing mistake in a
// case shows up as an unexpected message about a missing setting.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A scenario S on the fixture's base table with the given economic section and transforms.
void writeScenario(const FixtureProject& project, const char* economic,
                   const char* transforms = "[]") {
    // The base table is one that exists in the fixture, so a test using this helper can
    // concentrate on the economic section or the transforms.
    QJsonObject mortality{{QStringLiteral("baseTable"), QStringLiteral("SelectUltimate2024")}};
    mortality.insert(QStringLiteral("transforms"),
                     QJsonDocument::fromJson(QByteArray(transforms)).array());
    project.writeJson(kScenarioRel, {{QStringLiteral("economic"), json(economic)},
                                     {QStringLiteral("mortality"), mortality}});
}

TEST(ScenarioObjects, DeterministicScenarioHasOneTrialAtTheRate) {
    FixtureProject project;
    const Outcome<ResolvedScenario> scenario = load(project, QStringLiteral("Baseline"));
    ASSERT_TRUE(scenario.ok()) << scenario.error.toStdString();
    const ResolvedScenario& s = *scenario.value;
    EXPECT_EQ(s.name, "Baseline");
    EXPECT_EQ(s.economicModel, "deterministic");
    EXPECT_EQ(s.baseTable, "SelectUltimate2024");
    EXPECT_EQ(s.appliesTo, "both");
    EXPECT_TRUE(s.description.startsWith(QLatin1String("Best estimate")));
    // 200 trials were requested, but with a constant rate they would be identical, so one trial of
    // 40 years is made.
    EXPECT_EQ(s.returns.trials, 1u);
    EXPECT_EQ(s.returns.years, 40u);
    EXPECT_EQ(s.returns.returns, std::vector<double>(40, 0.04));
    // Asserted before transforms[0] is read, as indexing an empty vector would be undefined.
    ASSERT_EQ(s.transforms.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::Improvement>(s.transforms[0]));
    EXPECT_EQ(s.stresses, QStringList({QStringLiteral("constant 4%"),
                                       QStringLiteral("1% p.a. improvement from year 1")}));
}

TEST(ScenarioObjects, BootstrapScenarioDrawsFromTheHistoryThenShocks) {
    FixtureProject project;
    const Outcome<ResolvedScenario> scenario = load(project, QStringLiteral("EquityBootstrap"), 25);
    ASSERT_TRUE(scenario.ok()) << scenario.error.toStdString();
    const ResolvedScenario& s = *scenario.value;
    // Checks the order of the descriptions as well as their text: the source of the returns, then
    // the mortality transform, then the shock.
    EXPECT_EQ(s.stresses, QStringList({QStringLiteral("bootstrap EquityHistory (30 yrs) less 25bp, "
                                                      "seed 20240101"),
                                       QStringLiteral("x1.1 all ages"),
                                       QStringLiteral("equity -25% in year 1")}));

    // The "total" column of the history, in file order.
    Resolver resolver(project.root());
    // Reads the history through the same resolver functions but picks the column by position.
    // Index 3 is the fourth column, so the fixture's column order matters here even though the
    // loader finds the column by name.
    const CsvDocument history =
        *resolver
             .csv(project.path(QStringLiteral("assumptions/economic/EquityHistory.csv")), QString())
             .value;
    std::vector<double> totals;
    for (const QStringList& row : history.rows)
        totals.push_back(row.at(3).toDouble());
    // The expected set is built with the engine's own bootstrap, so what is tested is that the
    // loader passes on the right values: 25 trials, 40 years, the seed, and 25bp as 0.0025.
    engine::ScenarioSet expected =
        engine::ScenarioSet::bootstrap(totals, 25, 40, 20240101, 0.0025, 0);
    // The shock must follow the draw. Applied to the history instead, it would reach whatever
    // years happened to draw the shocked entry, not year 1 of the projection.
    expected.applyShock(1, -0.25);
    EXPECT_EQ(s.returns, expected);
}

TEST(ScenarioObjects, PathsScenarioReadsOneTrialPerColumnUpToTheProjection) {
    FixtureProject project;
    const Outcome<ResolvedScenario> scenario =
        load(project, QStringLiteral("PandemicPaths"), 200, 10);
    ASSERT_TRUE(scenario.ok()) << scenario.error.toStdString();
    const ResolvedScenario& s = *scenario.value;
    EXPECT_EQ(s.appliesTo, "experience");
    // The table's six path columns decide the number of trials, not the 200 asked for. The years
    // are cut to the ten of the projection.
    EXPECT_EQ(s.returns.trials, 6u);
    EXPECT_EQ(s.returns.years, 10u);
    // Row 1 of the payload: 1,-0.1214,0.0813,-0.0307,0.2993,-0.0975,0.1486
    EXPECT_DOUBLE_EQ(s.returns.row(0)[0], -0.1214);
    // A row of the set is one trial and its index is the policy year less one. So row(5)[0] is the
    // last path in year 1, and row(1)[1] is the second path in year 2.
    EXPECT_DOUBLE_EQ(s.returns.row(5)[0], 0.1486);
    EXPECT_DOUBLE_EQ(s.returns.row(1)[1], 0.1356);
    EXPECT_EQ(s.stresses, QStringList({QStringLiteral("6 paths from ReturnPaths"),
                                       QStringLiteral("+1.5 per mille in year(s) 1,2"),
                                       QStringLiteral("x1.2 ages 60-85")}));
}

TEST(ScenarioObjects, PathsRowsBeyondTheProjectionAreNeverRead) {
    FixtureProject project;
    project.write(QStringLiteral("assumptions/economic/ReturnPaths.csv"),
                  "policyYear,a,b,c\n1,0.01,0.02,0.03\n2,oops,,\n");
    writeScenario(project, R"({"model": "paths", "table": "ReturnPaths"})");
    // With one projection year the loader stops after the first data row, so "oops" in the second
    // does no harm. The three columns give three trials of one year each.
    const Outcome<ResolvedScenario> one = load(project, QStringLiteral("S"), 200, 1);
    ASSERT_TRUE(one.ok()) << one.error.toStdString();
    EXPECT_EQ(one.value->returns.returns, std::vector<double>({0.01, 0.02, 0.03}));
    // A second year brings the bad row into use. It is row 3 because the header counts as row 1.
    EXPECT_EQ(load(project, QStringLiteral("S"), 200, 2).error,
              "assumptions/economic/ReturnPaths.table.json row 3: \"oops\" is not a number.");
}

TEST(ScenarioObjects, BootstrapColumnMatchesLooselyAndMortalityTablesServeAsReturnTables) {
    FixtureProject project;
    // The header is " total " with spaces and the scenario asks for "TOTAL"; the two must still
    // match.
    project.write(QStringLiteral("assumptions/economic/EquityHistory.csv"),
                  "year, total \n2023,0.05\n2024,0.07\n");
    writeScenario(project,
                  R"({"model": "bootstrap", "table": "EquityHistory", "column": "TOTAL"})");
    const Outcome<ResolvedScenario> loose = load(project, QStringLiteral("S"), 3, 2);
    ASSERT_TRUE(loose.ok()) << loose.error.toStdString();
    // Two data rows give "2 yrs". The scenario sets neither a fee spread nor a seed, so the text
    // also shows their defaults, 0bp and seed 1.
    EXPECT_EQ(loose.value->stresses.first(), "bootstrap EquityHistory (2 yrs) less 0bp, seed 1");

    writeScenario(project,
                  R"({"model": "bootstrap", "table": "SelectUltimate2024", "column": "q"})");
    // The 1200 "years" are simply the rows of the mortality table, 24 keys of 50 durations. A
    // bootstrap source may be a mortality table, though a mortality table may not be an assumption
    // table.
    const Outcome<ResolvedScenario> stand = load(project, QStringLiteral("S"), 3, 2);
    ASSERT_TRUE(stand.ok()) << stand.error.toStdString();
    EXPECT_EQ(stand.value->stresses.first(),
              "bootstrap SelectUltimate2024 (1200 yrs) less 0bp, seed 1");
}

TEST(ScenarioObjects, TransformParametersAreLeftToTheEngine) {
    FixtureProject project;
    // The level transform has no factor and the improvement rate is 2, yet loading must succeed:
    // the loader checks the kind of a transform but leaves its numbers to the engine.
    writeScenario(project, R"({"model": "deterministic", "annualRate": 0})",
                  R"([{"type": "level"}, {"type": "improvement", "annualRate": 2}])");
    const Outcome<ResolvedScenario> scenario = load(project, QStringLiteral("S"));
    ASSERT_TRUE(scenario.ok()) << scenario.error.toStdString();
    EXPECT_EQ(scenario.value->appliesTo, "both"); // absent from the file
    ASSERT_EQ(scenario.value->transforms.size(), 2u);
    // A missing factor arrives as NaN, so the engine can tell it from a factor of 0. A missing
    // first year of improvement becomes year 1. The transforms keep their order in the file, and
    // std::get would throw if they did not.
    EXPECT_TRUE(
        std::isnan(std::get<engine::LevelMultiplier>(scenario.value->transforms[0]).factor));
    EXPECT_EQ(std::get<engine::Improvement>(scenario.value->transforms[1]).fromPolicyYear, 1);
}

TEST(ScenarioObjects, BrokenScenariosFailWithTheirMessages) {
    struct Case {
        const char* scenario;
        QString message;
    };
    const QString s = kScenarioRel + QStringLiteral(": ");
    // Several cases break more than one rule, which pins the order of the checks: appliesTo first,
    // then baseTable, then the transforms, then the economic section. The transform type "x" is
    // not reported while the base table is missing. Names of models, transform types and appliesTo
    // are case-sensitive, unlike column names. Shock years 0 and 41 lie just outside 1 to 40, and
    // a shock of -1 is refused because it must stay above -100%.
    const Case cases[] = {
        {R"({"mortality": {"appliesTo": "Both", "baseTable": "T"}})",
         s + QStringLiteral("mortality.appliesTo must be both, experience or charges.")},
        {R"({"mortality": {"appliesTo": "all"}})",
         s + QStringLiteral("mortality.appliesTo must be both, experience or charges.")},
        {R"({"mortality": {"transforms": [{"type": "x"}]}})",
         s + QStringLiteral("mortality.baseTable is required.")},
        {R"({"mortality": {"baseTable": "T", "transforms": [{"type": "catastrophe", "policyYears": []}]}})",
         s + QStringLiteral("catastrophe needs \"policyYears\".")},
        {R"({"mortality": {"baseTable": "T", "transforms": [{"type": "Level"}]}})",
         s + QStringLiteral("unknown transform type \"Level\" (expected level, ageBand, "
                            "catastrophe, improvement).")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "deterministic", "annualRate": -1}})",
         s + QStringLiteral("economic.annualRate must be a number above -1.")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "deterministic"}})",
         s + QStringLiteral("economic.annualRate must be a number above -1.")},
        {R"({"mortality": {"baseTable": "T"}})",
         s + QStringLiteral(
                 "economic.model must be bootstrap, paths or deterministic (got \"\").")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "Paths"}})",
         s + QStringLiteral(
                 "economic.model must be bootstrap, paths or deterministic (got \"Paths\").")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "bootstrap", "table": "Nope"}})",
         s + QStringLiteral("Assumption Table \"Nope\" was not found in the project.")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "bootstrap", "table": "EquityHistory", "column": "cash"}})",
         s + QStringLiteral(
                 "column \"cash\" not found in assumptions/economic/EquityHistory.table.json.")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "bootstrap", "table": "EquityHistory", "feeSpread": 0.01, "shocks": [{"policyYear": 0, "equity": 0.1}]}})",
         s + QStringLiteral("shock year outside the projection")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "deterministic", "annualRate": 0.02, "shocks": [{"policyYear": 41, "equity": 0.1}]}})",
         s + QStringLiteral("shock year outside the projection")},
        {R"({"mortality": {"baseTable": "T"}, "economic": {"model": "deterministic", "annualRate": 0.02, "shocks": [{"policyYear": 1, "equity": -1}]}})",
         s + QStringLiteral("shock must be finite and greater than -100%")},
    };
    for (const Case& c : cases) {
        // Each case gets its own project, so S holds nothing but the JSON of that case.
        FixtureProject project;
        project.writeJson(kScenarioRel, json(c.scenario));
        const Outcome<ResolvedScenario> scenario = load(project, QStringLiteral("S"));
        EXPECT_FALSE(scenario.ok()) << c.scenario;
        EXPECT_EQ(scenario.error, c.message) << c.scenario;
    }
}

TEST(ScenarioObjects, BrokenReturnTablesFailWithTheirMessages) {
    struct Case {
        const char* economic;
        QByteArray payload; // written as EquityHistory.csv
        QString message;
    };
    // The file named depends on who finds the fault. A bad number or a wrong set of columns names
    // the table definition, an empty bootstrap history names the scenario, and broken CSV syntax
    // names the payload with its line. A paths table needs both a trial column and a data row;
    // lacking either gives the same message.
    const Case cases[] = {
        {R"({"model": "bootstrap", "table": "EquityHistory"})", "year,total\n2024,0.1\n2023,x\n",
         QStringLiteral(
             "assumptions/economic/EquityHistory.table.json row 3: \"x\" is not a number.")},
        {R"({"model": "bootstrap", "table": "EquityHistory"})", "year,total\n",
         kScenarioRel + QStringLiteral(": bootstrap history is empty")},
        {R"({"model": "paths", "table": "EquityHistory"})", "policyYear\n1\n2\n",
         QStringLiteral("assumptions/economic/EquityHistory.table.json: paths table needs a "
                        "policyYear column plus one column per trial.")},
        {R"({"model": "paths", "table": "EquityHistory"})", "policyYear,a\n",
         QStringLiteral("assumptions/economic/EquityHistory.table.json: paths table needs a "
                        "policyYear column plus one column per trial.")},
        {R"({"model": "paths", "table": "EquityHistory"})", "policyYear,a\n1,\"x\n",
         QStringLiteral("assumptions/economic/EquityHistory.csv: Line 2: quoted field is never "
                        "closed.")},
    };
    for (const Case& c : cases) {
        FixtureProject project;
        // Replaces the payload but keeps the fixture's table definition, so the table is still
        // found under its name and the fault lies in the content alone.
        project.write(QStringLiteral("assumptions/economic/EquityHistory.csv"), c.payload);
        writeScenario(project, c.economic);
        const Outcome<ResolvedScenario> scenario = load(project, QStringLiteral("S"));
        EXPECT_FALSE(scenario.ok()) << c.economic;
        EXPECT_EQ(scenario.error, c.message) << c.economic;
    }
}

TEST(ScenarioObjects, MissingScenarioNamesTheRunPlan) {
    FixtureProject project;
    EXPECT_EQ(load(project, QStringLiteral("Stress")).error,
              kPlanRel + QStringLiteral(": Scenario \"Stress\" was not found in the project."));
}

} // namespace
} // namespace kivo::analysis
