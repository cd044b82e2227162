/*
 * Exercises resolveStudyInputs, which turns a project folder, a run plan name and a run
 * configuration name into a StudyInputs value or an error text. A test normally creates a
 * temporary FixtureProject, edits its JSON or CSV files on disk, resolves it and compares the
 * outcome with literal numbers or an exact message. Edits must therefore come before the resolve
 * call, since the project reaches the resolver only as files under a root path. The closing tests
 * add the optional arguments: a scope that confines inputs to the project folder, and a callback
 * that can refuse a study before its bootstrap returns are drawn.
 */
#include "analysis/study_inputs.h"

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "core/model_point_file.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

#include <sys/resource.h>

namespace kivo::analysis {
namespace {

using test::FixtureProject;

// The run plan and configuration are looked up by bare name, while error messages and recorded
// hashes use the project-relative path. A name and its path constant must change together:
// "Standard" belongs to runs/Standard.runconfig.json.
const QString kPlan = QStringLiteral("QuarterlyValuation");
const QString kConfig = QStringLiteral("Standard");
const QString kPlanRel = QStringLiteral("runs/QuarterlyValuation.runplan.json");
const QString kConfigRel = QStringLiteral("runs/Standard.runconfig.json");
const QString kTermRel = QStringLiteral("model/products/TermLife.product.json");
const QString kTermPoints = QStringLiteral("data/modelpoints/term_life.csv");
const QString kUniversalPoints = QStringLiteral("data/modelpoints/universal_life.rpt");

// Reads the whole object, lets the callback alter it and writes it back, so keys the callback
// leaves alone keep their fixture values. The project is const here although its files on disk
// change.
void patch(const FixtureProject& project, const QString& rel,
           const std::function<void(QJsonObject&)>& change) {
    QJsonObject object = project.readJson(rel);
    change(object);
    project.writeJson(rel, object);
}

// Replaces one top-level key outright. A nested object is not merged: setting "comorbidity" to an
// object holding just logSd drops any seed that stood beside it. Use patch when the siblings must
// survive.
void set(const FixtureProject& project, const QString& rel, const char* key, QJsonValue value) {
    patch(project, rel, [&](QJsonObject& o) { o.insert(QLatin1String(key), value); });
}

QJsonArray names(std::initializer_list<const char*> list) {
    QJsonArray array;
    for (const char* name : list)
        array.append(QLatin1String(name));
    return array;
}

// Gives the digest as lower-case hex, the form the recorded hashes are compared in. EXPECT is used
// because a gtest ASSERT cannot return from a function that yields a value; if the file fails to
// open, the test is already marked failed and the digest no longer matters.
QString sha256Of(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// Pins the values an unmodified fixture resolves to. Later tests lean on these numbers, such as
// the 40 projection years, the 13 points and the "Age 70" target, so a change to the fixture's
// files shows up here first.
TEST(StudyInputs, FixtureProjectResolves) {
    FixtureProject project;
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    // ASSERT rather than EXPECT, because the next line dereferences the value, which is there to
    // use only on success.
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    const StudyInputs& inputs = *resolved.value;

    EXPECT_EQ(inputs.root, project.root());
    EXPECT_EQ(inputs.runPlan, kPlan);
    EXPECT_EQ(inputs.runConfig, kConfig);
    EXPECT_EQ(inputs.trials, 200);
    EXPECT_EQ(inputs.projectionYears, 40u);
    EXPECT_DOUBLE_EQ(inputs.confidence, 0.9);
    EXPECT_DOUBLE_EQ(inputs.maxPremium, 100000.0);
    EXPECT_TRUE(inputs.solvePremiums);
    EXPECT_EQ(inputs.threads, 0);
    EXPECT_DOUBLE_EQ(inputs.comorbidityLogSd, 0.15);
    EXPECT_EQ(inputs.comorbiditySeed, 7);

    // The size is asserted before indexing, so a missing target ends the test instead of reading
    // past the list.
    ASSERT_EQ(inputs.targets.size(), 3);
    EXPECT_EQ(inputs.targets[1].label, "Age 70");
    EXPECT_EQ(inputs.targets[1].attainedAgeEnd, 70);
    EXPECT_EQ(inputs.targets[2].policyYear, 25);

    ASSERT_EQ(inputs.scenarios.size(), 3);
    EXPECT_EQ(inputs.scenarios[0].name, "Baseline");
    EXPECT_EQ(inputs.scenarios[1].returns.trials, 200u);
    EXPECT_EQ(inputs.scenarios[2].economicModel, "paths");
    EXPECT_EQ(inputs.mortality.keys(), QStringList({QStringLiteral("SelectUltimate2024")}));

    // Term life keeps codes 101 and 102 only; universal life takes every point.
    struct Expected {
        const char* product;
        const char* policy;
        double multiplier;
        double deviation;
    };
    // Order matters, since points are compared by index: the term life points come first, then
    // universal life, each in policy number order. The factors belong to the point and not just to
    // its product: TL000104 gets 1.25 while TL000101 keeps 1.0, and UL000206 gets 1.4 but shares
    // the 0.02 deviation of its neighbours.
    const Expected expected[] = {
        {"TermLife", "TL000101", 1.0, 0.0},        {"TermLife", "TL000102", 1.0, 0.0},
        {"TermLife", "TL000103", 1.0, 0.0},        {"TermLife", "TL000104", 1.25, 0.0},
        {"TermLife", "TL000105", 1.15, 0.05},      {"TermLife", "TL000106", 1.15, 0.05},
        {"TermLife", "TL000107", 1.15, 0.05},      {"UniversalLife", "UL000201", 0.95, 0.02},
        {"UniversalLife", "UL000202", 0.95, 0.02}, {"UniversalLife", "UL000203", 0.95, 0.02},
        {"UniversalLife", "UL000204", 0.95, 0.02}, {"UniversalLife", "UL000205", 0.95, 0.02},
        {"UniversalLife", "UL000206", 1.4, 0.02},
    };
    // Stops before the loop when the counts differ, because expected[i] would otherwise run past
    // the end of the array.
    ASSERT_EQ(inputs.points.size(), std::size(expected));
    for (qsizetype i = 0; i < inputs.points.size(); ++i) {
        const StudyPoint& point = inputs.points[i];
        EXPECT_EQ(point.product, expected[i].product);
        EXPECT_EQ(point.modelPoint.polNumber, expected[i].policy);
        EXPECT_DOUBLE_EQ(point.mortalityMultiplier, expected[i].multiplier) << i;
        EXPECT_DOUBLE_EQ(point.pricingDeviation, expected[i].deviation) << i;
    }
}

// Checks both which files are recorded and what is recorded for them. A table counts as two
// inputs, its .table.json definition and its .csv payload, so a change to either alters the
// hashes.
TEST(StudyInputs, RecordedHashesMatchEveryFileRead) {
    FixtureProject project;
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    const QStringList read = {
        QStringLiteral("assumptions/economic/EquityHistory.csv"),
        QStringLiteral("assumptions/economic/EquityHistory.table.json"),
        QStringLiteral("assumptions/economic/ReturnPaths.csv"),
        QStringLiteral("assumptions/economic/ReturnPaths.table.json"),
        QStringLiteral("assumptions/mortality/SelectUltimate2024.csv"),
        QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json"),
        kTermPoints,
        kUniversalPoints,
        kTermRel,
        QStringLiteral("model/products/UniversalLife.product.json"),
        kPlanRel,
        kConfigRel,
        QStringLiteral("scenarios/Baseline.scenario.json"),
        QStringLiteral("scenarios/EquityBootstrap.scenario.json"),
        QStringLiteral("scenarios/PandemicPaths.scenario.json"),
    };
    // Compares ordered lists, so a file added to the fixture has to be entered above in path
    // order. Equality works in both directions: a file that was read but not recorded fails, and
    // so does a recorded file that is not listed.
    EXPECT_EQ(resolved.value->inputHashes.keys(), read);
    for (const QString& rel : read)
        EXPECT_EQ(resolved.value->inputHashes.value(rel), sha256Of(project.path(rel)))
            << rel.toStdString();

    // A copy of the same files in another folder resolves to the same hashes.
    FixtureProject copy;
    EXPECT_EQ(resolveStudyInputs(copy.root(), kPlan, kConfig).value->inputHashes,
              resolved.value->inputHashes);
}

// Resolves one project twice, by absolute root and by bare folder name from its parent directory.
// The hash keys must not depend on how the root was spelled.
TEST(StudyInputs, RelativeRootRecordsTheSameRelativePaths) {
    FixtureProject project;
    const Outcome<StudyInputs> absolute = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(absolute.ok()) << absolute.error.toStdString();

    // The working directory belongs to the whole process. It is put back straight after the call
    // and before the result is asserted, so a failed resolution cannot leave later tests running
    // in another folder.
    const QString previous = QDir::currentPath();
    const QFileInfo root(project.root());
    ASSERT_TRUE(QDir::setCurrent(root.absolutePath()));
    const Outcome<StudyInputs> relative = resolveStudyInputs(root.fileName(), kPlan, kConfig);
    QDir::setCurrent(previous);
    ASSERT_TRUE(relative.ok()) << relative.error.toStdString();
    // The root is kept as the caller passed it and is not made absolute.
    EXPECT_EQ(relative.value->root, root.fileName());
    EXPECT_EQ(relative.value->inputHashes.keys(), absolute.value->inputHashes.keys());
    EXPECT_EQ(relative.value->inputHashes, absolute.value->inputHashes);
}

// One way to break the fixture and the complete error text it must give. Plan and configuration
// come last so that most cases can omit them; a case that needs another configuration must also
// spell out the plan, as the "Daily" case does with kPlan.
struct BrokenProject {
    const char* what;
    std::function<void(const FixtureProject&)> breakIt;
    QString message;
    QString plan = kPlan;
    QString config = kConfig;
};

// One case per check, in the order the checks run.
TEST(StudyInputs, BrokenProjectsFailWithTheMessageOfTheirCheck) {
    // Messages about a definition file start with its project-relative path and a colon. These two
    // prefixes cover the run configuration and the run plan.
    const QString c = kConfigRel + QStringLiteral(": ");
    const QString p = kPlanRel + QStringLiteral(": ");
    const auto nothing = [](const FixtureProject&) {};
    // Captures by value because the returned function runs later, in the loop, when the key and
    // value parameters no longer exist.
    const auto configKey = [](const char* key, QJsonValue value) {
        return [=](const FixtureProject& project) { set(project, kConfigRel, key, value); };
    };
    // Some cases fix the order of the checks by breaking two things at once. With trials at 0 and
    // logSd at 2.01 the spread message must win, and an empty target list must be reported even
    // though the plan "Nope" does not exist. Limits are probed just past their edge: 1,000,001
    // trials against a maximum of 1,000,000, and 151 years against 150.
    const BrokenProject cases[] = {
        {"run configuration missing", nothing,
         QStringLiteral("Run: Run Configuration \"Daily\" was not found in the project."), kPlan,
         QStringLiteral("Daily")},
        {"spread checked before trials",
         [](const FixtureProject& project) {
             set(project, kConfigRel, "trials", 0);
             set(project, kConfigRel, "comorbidity", QJsonObject{{QStringLiteral("logSd"), 2.01}});
         },
         c + QStringLiteral("comorbidity.logSd must be between 0 and 2.")},
        {"no trials", configKey("trials", 0),
         c + QStringLiteral("trials must be between 1 and 1,000,000.")},
        {"too many trials", configKey("trials", 1000001),
         c + QStringLiteral("trials must be between 1 and 1,000,000.")},
        {"long projection", configKey("projectionYears", 151),
         c + QStringLiteral("projectionYears must be between 1 and 150.")},
        {"negative projection", configKey("projectionYears", -1),
         c + QStringLiteral("projectionYears must be between 1 and 150.")},
        {"zero confidence", configKey("confidence", 0),
         c + QStringLiteral("confidence must be in (0, 1].")},
        {"target with a label only",
         configKey("targets",
                   QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("x")}}}),
         c + QStringLiteral("each target needs policyYear or attainedAgeEnd.")},
        {"no targets, even without a run plan", configKey("targets", QJsonArray()),
         c + QStringLiteral("at least one target is required."), QStringLiteral("Nope")},
        {"run plan missing", nothing,
         QStringLiteral("Run: Run Plan \"Annual\" was not found in the project."),
         QStringLiteral("Annual")},
        {"product listed twice",
         [](const FixtureProject& project) {
             set(project, kPlanRel, "products", names({"TermLife", "UniversalLife", "TermLife"}));
         },
         p + QStringLiteral("product \"TermLife\" is listed more than once.")},
        {"product missing",
         [](const FixtureProject& project) {
             set(project, kPlanRel, "products", names({"TermLife", "WholeLife"}));
         },
         p + QStringLiteral("Product \"WholeLife\" was not found in the project.")},
        {"product without model points",
         [](const FixtureProject& project) { set(project, kTermRel, "modelPoints", QString()); },
         kTermRel + QStringLiteral(": modelPoints is required.")},
        {"model point file refused",
         [](const FixtureProject& project) {
             // Rows are counted with the header as row 1, so the single data line is row 2 in the
             // expected message.
             project.write(kTermPoints, "POL_NUMBER,AGE_AT_ENTRY,SEX,SUM_ASSURED,ANNUAL_PREM\n"
                                        "TL1,40,X,1000,10\n");
         },
         QStringLiteral("term_life.csv row 2: SEX \"X\" must be M or F.")},
        {"product multipliers",
         [](const FixtureProject& project) { set(project, kTermRel, "mortalityMultiplier", 0); },
         kTermRel + QStringLiteral(": mortalityMultiplier must be > 0 and pricingDeviation > -1.")},
        {"product-code defaults",
         [](const FixtureProject& project) {
             set(project, kTermRel, "spCodeDefaults",
                 QJsonObject{{QStringLiteral("102"),
                              QJsonObject{{QStringLiteral("pricingDeviation"), -1}}}});
         },
         kTermRel + QStringLiteral(": SPCODE 102 defaults are invalid.")},
        {"negative product code",
         [](const FixtureProject& project) {
             // The policy number in the search text ties the edit to one row. If the fixture's row
             // changes, the replacement finds nothing, the file stays valid and this case fails
             // because the project resolves.
             const QByteArray rpt =
                 project.read(kUniversalPoints).replace("*,202,UL000204", "*,-1,UL000204");
             project.write(kUniversalPoints, rpt);
         },
         QStringLiteral("data/modelpoints/universal_life.rpt row 5: SPCODE -1 is negative; "
                        "product codes must be 0 or more.")},
        {"no model points",
         [](const FixtureProject& project) {
             set(project, kPlanRel, "products", names({"TermLife"}));
             set(project, kTermRel, "spCodes", QJsonArray{999});
         },
         p + QStringLiteral("the run plan has no model points (check products).")},
        {"scenario listed twice",
         [](const FixtureProject& project) {
             set(project, kPlanRel, "scenarios", names({"Baseline", "PandemicPaths", "Baseline"}));
         },
         p + QStringLiteral("scenario \"Baseline\" is listed more than once.")},
        {"scenario missing",
         [](const FixtureProject& project) {
             set(project, kPlanRel, "scenarios", names({"Baseline", "Recession"}));
         },
         p + QStringLiteral("Scenario \"Recession\" was not found in the project.")},
        {"base table missing after a return table was read",
         [](const FixtureProject& project) {
             const QString rel = QStringLiteral("scenarios/EquityBootstrap.scenario.json");
             // Needs patch because the table name sits inside the nested mortality object.
             // toObject returns a copy, so the changed object has to be inserted again or the edit
             // would be lost.
             patch(project, rel, [](QJsonObject& o) {
                 QJsonObject mortality = o.value(QStringLiteral("mortality")).toObject();
                 mortality.insert(QStringLiteral("baseTable"), QStringLiteral("CSO2017"));
                 o.insert(QStringLiteral("mortality"), mortality);
             });
             set(project, kPlanRel, "scenarios", names({"EquityBootstrap"}));
         },
         QStringLiteral("scenarios/EquityBootstrap.scenario.json: Mortality Table \"CSO2017\" was "
                        "not found in the project.")},
        {"no scenarios",
         [](const FixtureProject& project) { set(project, kPlanRel, "scenarios", QJsonArray()); },
         p + QStringLiteral("the run plan lists no scenarios.")},
        {"no rates for a point",
         [](const FixtureProject& project) {
             // Replaces the whole file with one policy, so the message can only be about TL9. Its
             // code is 101 because term life keeps just 101 and 102; with another code the point
             // would be dropped before its rates were looked up.
             project.write(kTermPoints, "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,"
                                        "SUM_ASSURED,ANNUAL_PREM\n101,TL9,33,M,N,1000,10\n");
         },
         QStringLiteral("TL9 (TermLife): Mortality table SelectUltimate2024 has no rates for "
                        "issue age 33 (sex M, smoker N).")},
        {"no projection year left",
         [](const FixtureProject& project) {
             // A duration of 600 months is 50 years in force, which puts a life issued at 30 at
             // age 80, with no year of the mortality table left to project.
             project.write(kTermPoints, "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,"
                                        "SUM_ASSURED,ANNUAL_PREM,DURATIONIF_M\n"
                                        "101,TL9,30,M,N,1000,10,600\n");
         },
         QStringLiteral("TL9: no projection years remain (duration in force exceeds the "
                        "mortality table).")},
        {"target beyond a short return set",
         [](const FixtureProject& project) {
             // Writes returns for policy years 1 to 20 only, which cuts this scenario's projection
             // to 20 years. Age 70 for a life issued at 30 with 0 years in force is projection
             // year 70 - 30 - 0 = 40, so the target falls outside.
             QByteArray paths = "policyYear,a,b\n";
             for (int year = 1; year <= 20; ++year)
                 paths += QByteArray::number(year) + ",0.01,0.02\n";
             project.write(QStringLiteral("assumptions/economic/ReturnPaths.csv"), paths);
         },
         QStringLiteral("Target \"Age 70\" is projection year 40 for TL000101 (issue age 30, 0 "
                        "years in force), outside the 20-year projection of scenario "
                        "PandemicPaths.")},
    };
    // Every case gets its own fixture, so damage done by one cannot reach the next. EXPECT keeps
    // the loop going after a mismatch, and the case's label in the output tells which one failed.
    for (const BrokenProject& broken : cases) {
        FixtureProject project;
        broken.breakIt(project);
        const Outcome<StudyInputs> resolved =
            resolveStudyInputs(project.root(), broken.plan, broken.config);
        EXPECT_FALSE(resolved.ok()) << broken.what;
        EXPECT_EQ(resolved.error, broken.message) << broken.what;
    }
}

// The expected text comes from calling the reader on the same missing file, not from a literal.
// The reader's wording may change freely, but the resolver must not add a prefix or rephrase it.
TEST(StudyInputs, ModelPointReaderFailuresPassThroughUnchanged) {
    FixtureProject project;
    project.remove(kTermPoints);
    EXPECT_EQ(resolveStudyInputs(project.root(), kPlan, kConfig).error,
              ModelPointFile::load(project.path(kTermPoints)).error);
}

// Shows that a setting of the wrong type is not an error. The text "30" for projectionYears yields
// 120, neither 30 nor the fixture's 40, and "no" for solvePremiums still gives true. A removed
// maxPremium gives 250000 instead of the fixture's 100000.
TEST(StudyInputs, SettingsOfAnotherTypeReadAsTheirDefaults) {
    FixtureProject project;
    patch(project, kConfigRel, [](QJsonObject& o) {
        o.insert(QStringLiteral("trials"), 1000.5);
        o.insert(QStringLiteral("projectionYears"), QStringLiteral("30"));
        o.insert(QStringLiteral("confidence"), 1);
        o.insert(QStringLiteral("solvePremiums"), QStringLiteral("no"));
        // Both numbers lie on the inclusive upper edge of their range, confidence 1 and logSd 2,
        // and must be accepted. The new object has no seed, so the seed is expected to be 1 and
        // not the fixture's 7.
        o.insert(QStringLiteral("comorbidity"), QJsonObject{{QStringLiteral("logSd"), 2}});
        o.insert(QStringLiteral("runtime"), QJsonObject{{QStringLiteral("threads"), -3}});
        o.remove(QStringLiteral("maxPremium"));
    });
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    EXPECT_EQ(resolved.value->trials, 1000);
    EXPECT_EQ(resolved.value->projectionYears, 120u);
    EXPECT_DOUBLE_EQ(resolved.value->confidence, 1.0);
    EXPECT_TRUE(resolved.value->solvePremiums);
    EXPECT_DOUBLE_EQ(resolved.value->comorbidityLogSd, 2.0);
    EXPECT_EQ(resolved.value->comorbiditySeed, 1);
    // A negative thread count is read as 0 and does not fail the run.
    EXPECT_EQ(resolved.value->threads, 0);
    EXPECT_DOUBLE_EQ(resolved.value->maxPremium, 250000.0);
}

TEST(StudyInputs, TargetsAreLabelledAndPassedYearsAccepted) {
    FixtureProject project;
    // Policy year 1 has passed for every policy in force, which is accepted; age 85 alone would
    // lie beyond the projection of the youngest lives, so the third target is read as year 1.
    set(project, kConfigRel, "targets",
        QJsonArray{QJsonObject{{QStringLiteral("policyYear"), 5}},
                   QJsonObject{{QStringLiteral("attainedAgeEnd"), 65}},
                   QJsonObject{{QStringLiteral("policyYear"), 1},
                               {QStringLiteral("attainedAgeEnd"), 85}}});
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    const QList<StudyTarget>& targets = resolved.value->targets;
    ASSERT_EQ(targets.size(), 3);
    // Targets without a label get one from the field that defines them, "Year" or "Age" plus the
    // number. When both fields are present policyYear wins, hence "Year 1" and not "Age 85".
    EXPECT_EQ(targets[0].label, "Year 5");
    EXPECT_EQ(targets[1].label, "Age 65");
    EXPECT_EQ(targets[2].label, "Year 1");

    ModelPoint point;
    point.ageAtEntry = 40;
    point.durationIfM = 59; // four whole years
    EXPECT_EQ(yearsInForce(point), 4);
    // Projection years count from today, so the 4 years in force are subtracted. Policy year 5
    // gives 5 - 4 = 1, and age 65 for entry age 40 gives 65 - 40 - 4 = 21. Policy year 1 gives 1 -
    // 4 = -3: zero or less means the year has already passed.
    EXPECT_EQ(targetProjectionYear(targets[0], point), 1);
    EXPECT_EQ(targetProjectionYear(targets[1], point), 21);
    EXPECT_EQ(targetProjectionYear(targets[2], point), -3);
}

// Term life selects codes 101 and 102, so the appended row with code -7 is filtered out and the
// count stays at 13. The refusal of negative codes applies to points that would enter the study,
// as with the universal life row among the broken projects, where every code is taken.
TEST(StudyInputs, NegativeCodesOutsideTheSelectionDoNotEnterTheStudy) {
    FixtureProject project;
    project.write(kTermPoints,
                  project.read(kTermPoints) + "-7,TL000199,40,M,N,STD,1000,10,0,0,1,0\n");
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    EXPECT_EQ(resolved.value->points.size(), 13);
}

TEST(StudyInputs, SharedBaseTableIsLoadedOnce) {
    FixtureProject project;
    const Outcome<StudyInputs> resolved = resolveStudyInputs(project.root(), kPlan, kConfig);
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    // All three scenarios name the same table; it is held once and serves every point.
    ASSERT_EQ(resolved.value->mortality.size(), 1);
    const MortalityTableData& table = resolved.value->mortality.first();
    // Looks up each point's own sex, smoker status and entry age, so the single table has to cover
    // both products.
    for (const StudyPoint& point : resolved.value->points) {
        const ModelPoint& mp = point.modelPoint;
        EXPECT_TRUE(table.curve(mp.sex, mp.smokerStat, mp.ageAtEntry, 40).ok())
            << mp.polNumber.toStdString();
    }
}

} // namespace
} // namespace kivo::analysis

namespace kivo::analysis {
namespace {

// Where the files of a confined resolution may lie: each case points one definition at a copy
// of its file and names the refusal, if any.
struct ScopeCase {
    const char* name;
    QString definition; // project-relative definition file to change
    const char* key;    // its key that names the file
    // Builds the value of that key from the project root and an outside folder holding a
    // copy of the original file under the name "copy".
    std::function<QString(const QString& root, const QString& outside)> target;
    QString refusedAs; // the path the refusal names; empty: resolves
};

// This definition names its payload relative to its own folder, whereas a product names
// modelPoints relative to the project root. The test below treats the two differently for that
// reason.
const QString kTableRel = QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json");

// Resolves each layout twice, confined to the project and then unconfined. A refusal names the
// path relative to the project, so an absolute path and a "../" path to the same file are reported
// alike, while a link is reported by its own place inside the project.
TEST(StudyInputs, AProjectOnlyResolutionRefusesFilesOutsideTheProjectBeforeReadingThem) {
    const ScopeCase cases[] = {
        {"inside", kTermRel, "modelPoints",
         [](const QString&, const QString&) { return kTermPoints; }, {}},
        {"absolute path", kTermRel, "modelPoints",
         [](const QString&, const QString& outside) { return outside + QStringLiteral("/copy"); },
         QStringLiteral("../outside/copy")},
        {"parent folder", kTermRel, "modelPoints",
         [](const QString&, const QString&) { return QStringLiteral("../outside/copy"); },
         QStringLiteral("../outside/copy")},
        {"up and back in", kTermRel, "modelPoints",
         [](const QString&, const QString&) {
             // Leaves the project and returns to it, which must be accepted because only the final
             // location counts. It works because the test names the project folder "project".
             return QStringLiteral("data/../../project/") + kTermPoints;
         },
         {}},
        {"symbolic link to outside", kTermRel, "modelPoints",
         [](const QString& root, const QString& outside) {
             // The link itself lies inside the project and its target outside, so looking at the
             // path text alone would not reveal it.
             QFile::link(outside + QStringLiteral("/copy"), root + QStringLiteral("/data/link.csv"));
             return QStringLiteral("data/link.csv");
         },
         QStringLiteral("data/link.csv")},
        {"table payload in the parent folder", kTableRel, "payload",
         [](const QString&, const QString&) { return QStringLiteral("../../../outside/copy"); },
         QStringLiteral("../outside/copy")},
    };
    for (const ScopeCase& scopeCase : cases) {
        SCOPED_TRACE(scopeCase.name);
        // project/ and outside/ side by side in one temporary folder.
        QTemporaryDir parent;
        const FixtureProject fixture;
        const QString root = parent.filePath(QStringLiteral("project"));
        const QString outside = parent.filePath(QStringLiteral("outside"));
        // Read before the rename, because afterwards the fixture's own root no longer exists and
        // its helpers would look in the wrong place. From there on, files are reached through
        // root.
        QJsonObject object = fixture.readJson(scopeCase.definition);
        ASSERT_TRUE(QDir().rename(fixture.root(), root));
        ASSERT_TRUE(QDir().mkpath(outside));
        const QString original = object.value(QLatin1String(scopeCase.key)).toString();
        // A payload is found from assumptions/mortality/, other inputs from the project root. This
        // is also why the table case climbs three levels: two reach the project root and the third
        // its parent, where outside/ lies.
        const QString source = scopeCase.definition == kTableRel
                                   ? root + QStringLiteral("/assumptions/mortality/") + original
                                   : root + QLatin1Char('/') + original;
        ASSERT_TRUE(QFile::copy(source, outside + QStringLiteral("/copy")));
        // The target builder runs after the copy has been made, so the file that its path or link
        // points to already exists.
        object.insert(QLatin1String(scopeCase.key), scopeCase.target(root, outside));
        QFile definition(root + QLatin1Char('/') + scopeCase.definition);
        ASSERT_TRUE(definition.open(QIODevice::WriteOnly | QIODevice::Truncate));
        definition.write(QJsonDocument(object).toJson());
        // Closing flushes the buffered JSON to disk; the resolver opens the file by path and could
        // otherwise find it incomplete.
        definition.close();

        const auto confined = resolveStudyInputs(root, kPlan, kConfig, InputScope::ProjectOnly);
        if (scopeCase.refusedAs.isEmpty()) {
            EXPECT_TRUE(confined.ok()) << confined.error.toStdString();
        } else {
            EXPECT_EQ(confined.error,
                      QStringLiteral("%1: the input \"%2\" lies outside the project folder and was "
                                     "not read.")
                          .arg(scopeCase.definition, scopeCase.refusedAs));
        }
        // A studio's own run may still read inputs outside its project.
        const auto anywhere = resolveStudyInputs(root, kPlan, kConfig);
        // The same layout must resolve without the confinement. This shows that the refusal above
        // came from the scope and not from a wrong path or a bad copy.
        EXPECT_TRUE(anywhere.ok()) << anywhere.error.toStdString();
    }
}

// A study is judged before its bootstrap returns exist: at a million trials over 150 years the
// bootstrap scenario's would take 1.2 GB, yet the judgement sees their shape only, and its
// refusal ends the resolution before they are drawn.
TEST(StudyInputs, AJudgementBeforeTheReturnsSeesTheirShapeAndCanRefuse) {
    FixtureProject project;
    set(project, kConfigRel, "trials", 1000000);
    set(project, kConfigRel, "projectionYears", 150);
    // Points into the StudyInputs handed to the callback, so it is used only while the callback
    // runs. Trials and years were set to their highest accepted values, 1,000,000 and 150, so the
    // range checks let the study through to this judgement.
    const ResolvedScenario* bootstrap = nullptr;
    std::size_t returnsHeld = 0;
    const Outcome<StudyInputs> refused = resolveStudyInputs(
        project.root(), kPlan, kConfig, InputScope::Anywhere, [&](const StudyInputs& shape) {
            for (const ResolvedScenario& scenario : shape.scenarios) {
                // Counts the return values already held across the scenarios. The later bound is
                // below 1,000,000 and not zero, which leaves room for returns read from a file;
                // the bootstrap alone would add 150,000,000.
                returnsHeld += scenario.returns.returns.size();
                if (scenario.economicModel == QLatin1String("bootstrap"))
                    bootstrap = &scenario;
            }
            // Input hashes are already present at this stage, so files have been read before the
            // study is judged.
            EXPECT_FALSE(shape.inputHashes.isEmpty());
            // One combined expression, because EXPECT does not stop the callback: the null test
            // comes first and short-circuits the member accesses if no bootstrap scenario was
            // found.
            EXPECT_TRUE(bootstrap != nullptr && bootstrap->returns.trials == 1000000 &&
                        bootstrap->returns.years == 150 && bootstrap->returns.returns.empty());
            // The returned text becomes the error of the whole resolution, with no prefix added.
            return QStringLiteral("Too large.");
        });
    EXPECT_EQ(refused.error, "Too large.");
    EXPECT_LT(returnsHeld, 1000000u);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    // Linux reports this peak in kilobytes, so the limit is 307,200 kB, about a quarter of the 1.2
    // GB the returns would need. It is the peak of the whole process since it started, so memory
    // used by tests that ran earlier in the same process counts too.
    EXPECT_LT(usage.ru_maxrss, 300 * 1024) << "kilobytes at the peak";
}

} // namespace
} // namespace kivo::analysis
