/*
 * Drives the scenario form through its widgets and checks the JSON that it leaves in the project.
 * A typical test stores a scenario, opens the form on it, looks up widgets by object name, edits
 * them, calls applyChanges and reads the file again. A refused apply is checked by its message and
 * by the stored content staying as it was. The scenario must be written before the form is opened,
 * because the widgets are filled from it. The checks rest on two unit conversions: the fee spread
 * is edited in basis points, shocks and the deterministic rate in percent, and each is stored as a
 * fraction.
 */
#include "studio/panels/forms/scenario_form.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLocale>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio {
namespace {

// This scenario already holds one market shock and one stress, so the first row that a test adds
// is number 2 in the form's messages.
const QString kBootstrap = QStringLiteral("scenarios/EquityBootstrap.scenario.json");
// Written by writeBare, so its content is whatever the running test last put there.
const QString kBare = QStringLiteral("scenarios/Bare.scenario.json");

class ScenarioFormTest : public test::FormFixture {
protected:
    // An empty object leaves its key out of the file altogether, which is how a test gets a
    // scenario with no economic or mortality part. Calling it again replaces the definition, so
    // one test can go through several starting states, provided it opens a new form after each
    // call.
    void writeBare(const QJsonObject& economic, const QJsonObject& mortality) {
        QJsonObject keys;
        if (!economic.isEmpty())
            keys.insert(QStringLiteral("economic"), economic);
        if (!mortality.isEmpty())
            keys.insert(QStringLiteral("mortality"), mortality);
        writeDefinition(kBare, "scenario", QStringLiteral("Bare"), keys);
    }
    // Reads the file again on each call, so it shows what was saved and not what the widgets hold.
    // A missing key gives an empty object, which makes a comparison fail instead of stopping the
    // test.
    QJsonObject written(const char* part) const {
        return project_.readJson(kBare).value(QLatin1String(part)).toObject();
    }
    static QTableWidget* table(const ObjectFormDialog& dialog, const char* name) {
        return field<QTableWidget>(dialog, name);
    }
    // Replaces as many cells as are given and leaves the columns after them alone: two cells on an
    // ageBand row change its type and factor but keep both ages. The row must exist, since setItem
    // adds none. The table owns the new items and deletes the ones they replace, so data attached
    // to an old item is lost, which setText would not cause.
    static void setRow(const ObjectFormDialog& dialog, const char* name, int row,
                       const QStringList& cells) {
        for (int column = 0; column < cells.size(); ++column)
            table(dialog, name)->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    // The index follows the order of the form's list: 0 is bootstrap, 1 is paths and 2 is
    // deterministic. A change in that order breaks the tests that pass a number here.
    static void chooseModel(const ObjectFormDialog& dialog, int index) {
        field<QComboBox>(dialog, "model")->setCurrentIndex(index);
    }
};

// A full round trip: foreign keys are planted in the file, most kinds of field are edited, and the
// saved text is compared as a whole.
TEST_F(ScenarioFormTest, WritesTheEconomicAndMortalityKeysAndKeepsEveryOtherKey) {
    QJsonObject scenario = project_.readJson(kBootstrap);
    // One key unknown to the form is planted at each of three levels: owner at the top, notes in
    // economic and source in mortality. They must all come back in the saved text, so the form has
    // to merge into the stored objects and not build them afresh.
    scenario.insert(QStringLiteral("owner"), QStringLiteral("ALM"));
    QJsonObject economic = scenario.value(QStringLiteral("economic")).toObject();
    economic.insert(QStringLiteral("notes"), QStringLiteral("keep"));
    // toObject returns a copy, so an edit to it reaches the scenario only once it is inserted
    // again.
    scenario.insert(QStringLiteral("economic"), economic);
    QJsonObject mortality = scenario.value(QStringLiteral("mortality")).toObject();
    mortality.insert(QStringLiteral("source"), QStringLiteral("CMI"));
    // Each stress is rebuilt from its row: a key its type does not use goes.
    mortality.insert(QStringLiteral("transforms"),
                     QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("level")},
                                            {QStringLiteral("factor"), 1.1},
                                            {QStringLiteral("fromAge"), 40}}});
    scenario.insert(QStringLiteral("mortality"), mortality);
    project_.writeJson(kBootstrap, scenario);

    const auto dialog = openForm(kBootstrap);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Economic"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Mortality"));
    // Basis points: the stored fraction is multiplied by 10,000 for display, so 0.0025 shows as
    // 25. The 75 set below goes back as 0.0075.
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "feeSpread")->value(), 25.0);
    // The columns are year and percentage, so a stored equity of -0.25 shows as -25.
    EXPECT_EQ(rowTexts(table(*dialog, "shocks")),
              (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("-25")}}));
    // The planted fromAge of 40 has no cell here, because a level stress uses just its type and
    // factor. The unused cells are blank.
    EXPECT_EQ(rowTexts(table(*dialog, "transforms")),
              (QList<QStringList>{
                  {QStringLiteral("level"), QStringLiteral("1.1"), QString(), QString()}}));

    // The spaces around the name must be trimmed before it is written, as the saved column is
    // "price".
    field<QComboBox>(*dialog, "column")->setCurrentText(QStringLiteral(" price "));
    field<QDoubleSpinBox>(*dialog, "feeSpread")->setValue(75.0);
    field<QSpinBox>(*dialog, "seed")->setValue(7);
    addRow(table(*dialog, "shocks"), {QStringLiteral("3"), QStringLiteral("-20")});
    // Index 1 is stored as "experience".
    field<QComboBox>(*dialog, "appliesTo")->setCurrentIndex(1);
    // Rewrites the stored stress in place, so it stays first in the saved array, ahead of the
    // three rows added next.
    setRow(*dialog, "transforms", 0, {QStringLiteral("level"), QStringLiteral("1.25")});
    // The years cell is split at commas, each piece is trimmed and blank pieces are dropped, so "
    // 1, ,3" becomes the array [1, 3] and the gap is not an error.
    addRow(table(*dialog, "transforms"),
           {QStringLiteral("catastrophe"), QStringLiteral("1.5"), QStringLiteral(" 1, ,3")});
    // A start year of 0 is accepted and raised to 1, which is why the saved improvement has
    // fromPolicyYear 1.
    addRow(table(*dialog, "transforms"),
           {QStringLiteral("improvement"), QStringLiteral("0.01"), QStringLiteral("0")});
    addRow(table(*dialog, "transforms"), {QStringLiteral("ageBand"), QStringLiteral("1.2"),
                                          QStringLiteral("60"), QStringLiteral("85")});
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // Comparing the whole text catches a key that was lost as well as one that should not be
    // there, such as fromAge on the level stress. The description still speaks of a 25bp fee
    // although the spread is now 75, because the form leaves that text as stored.
    EXPECT_EQ(fileText(kBootstrap), jsonText(R"({
        "description": "Returns resampled from thirty years of history less a 25bp fee, with a 25% equity fall in the first year and 10% heavier mortality.",
        "economic": {
            "column": "price",
            "feeSpread": 0.0075,
            "model": "bootstrap",
            "notes": "keep",
            "seed": 7,
            "shocks": [
                {"equity": -0.25, "policyYear": 1},
                {"equity": -0.2, "policyYear": 3}
            ],
            "table": "EquityHistory"
        },
        "kind": "scenario",
        "mortality": {
            "appliesTo": "experience",
            "baseTable": "SelectUltimate2024",
            "source": "CMI",
            "transforms": [
                {"factor": 1.25, "type": "level"},
                {"addPerThousand": 1.5, "policyYears": [1, 3], "type": "catastrophe"},
                {"annualRate": 0.01, "fromPolicyYear": 1, "type": "improvement"},
                {"factor": 1.2, "fromAge": 60, "toAge": 85, "type": "ageBand"}
            ]
        },
        "name": "EquityBootstrap",
        "owner": "ALM",
        "schemaVersion": 1
    })"));
}

TEST_F(ScenarioFormTest, AScenarioWithoutKeysShowsTheDefaults) {
    // Both parts are empty, so neither key reaches the file and each value below comes from the
    // form itself.
    writeBare({}, {});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(field<QComboBox>(*dialog, "model")->currentText(),
              QStringLiteral("Bootstrap historical returns"));
    // The returns table has no default. The form opens with it blank, and a bootstrap scenario
    // cannot be applied until one is chosen.
    EXPECT_EQ(field<QComboBox>(*dialog, "table")->currentText(), QString());
    EXPECT_EQ(field<QComboBox>(*dialog, "column")->currentText(), QStringLiteral("total"));
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "feeSpread")->value(), 0.0);
    EXPECT_EQ(field<QSpinBox>(*dialog, "seed")->value(), 1);
    // Shown in percent, so this default stands for a stored 0.08.
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "annualRate")->value(), 8.0);
    EXPECT_EQ(field<QComboBox>(*dialog, "appliesTo")->currentText(),
              QStringLiteral("Charges and experience"));
    EXPECT_EQ(table(*dialog, "shocks")->rowCount(), 0);
    EXPECT_EQ(table(*dialog, "transforms")->rowCount(), 0);
}

// Every check, in the form's order, with the message of the first that fails; cells that are
// not numbers are refused with the stress and the column they belong to, never read as 0.
TEST_F(ScenarioFormTest, RefusesTheFirstFailingInputAndLeavesTheFileAlone) {
    using Input = std::function<void(const ObjectFormDialog&)>;
    // Builds an input that adds one stress row after a valid first row. With row 1 known to be
    // good, the refusal must concern the added row, hence "Stress 2" in the messages.
    const auto stress = [](QStringList cells) -> Input {
        // The cells are captured by value because the returned function runs later, when the
        // parameter of the outer lambda no longer exists.
        return [cells](const ObjectFormDialog& d) {
            setRow(d, "transforms", 0, {QStringLiteral("level"), QStringLiteral("1")});
            addRow(table(d, "transforms"), cells);
        };
    };
    // The row numbers in the messages hold only if each entry starts from the scenario as stored,
    // with one shock and one stress. Several number cases look almost valid: "1.2x" has a good
    // prefix, "6O" ends in a letter, "1e999" overflows a double and "nan" parses in many readers.
    // For catastrophe years, a blank cell and a lone comma both count as an empty list, while
    // "1,x" has a piece that is no whole number and gets a different message.
    expectRefusals(
        kBootstrap,
        {
            {"no returns table",
             [](const ObjectFormDialog& d) {
                 // A name made of spaces counts as no name, since the text is trimmed before the
                 // check.
                 field<QComboBox>(d, "table")->setCurrentText(QStringLiteral("  "));
             },
             QStringLiteral("Choose a returns table.")},
            {"paths need a returns table too",
             [](const ObjectFormDialog& d) {
                 // The paths model reads from a table as well, so it shares this check. The
                 // deterministic model does not, and a later test applies it with the table field
                 // cleared.
                 chooseModel(d, 1);
                 field<QComboBox>(d, "table")->setCurrentText(QString());
             },
             QStringLiteral("Choose a returns table.")},
            {"shock year 0",
             [](const ObjectFormDialog& d) {
                 addRow(table(d, "shocks"), {QStringLiteral("0"), QStringLiteral("-10")});
             },
             QStringLiteral(
                 "Market shock 2: enter a projection year ≥ 1 and a shock above -100%.")},
            {"shock of -100",
             [](const ObjectFormDialog& d) {
                 // The lower bound is exclusive, so exactly -100 is refused.
                 addRow(table(d, "shocks"), {QStringLiteral("2"), QStringLiteral("-100")});
             },
             QStringLiteral(
                 "Market shock 2: enter a projection year ≥ 1 and a shock above -100%.")},
            {"shock row just added",
             [](const ObjectFormDialog& d) { addRow(table(d, "shocks"), {}); },
             QStringLiteral(
                 "Market shock 2: enter a projection year ≥ 1 and a shock above -100%.")},
            {"shock year 2.5",
             [](const ObjectFormDialog& d) {
                 // A fractional year must not be cut down to 2, which would pass the range check
                 // and save a year that nobody typed.
                 addRow(table(d, "shocks"), {QStringLiteral("2.5"), QStringLiteral("-10")});
             },
             QStringLiteral(
                 "Market shock 2: enter a projection year ≥ 1 and a shock above -100%.")},
            {"shock with a decimal comma",
             [](const ObjectFormDialog& d) {
                 // The comma must fail the whole cell. Reading up to it would give -12, and
                 // treating it as a group separator would give -125.
                 addRow(table(d, "shocks"), {QStringLiteral("2"), QStringLiteral("-12,5")});
             },
             QStringLiteral(
                 "Market shock 2: enter a projection year ≥ 1 and a shock above -100%.")},
            {"no benchmark table",
             [](const ObjectFormDialog& d) {
                 // This check comes after the shocks and before the stresses. With the stored
                 // shock and stress valid, it is the one that fails.
                 field<QComboBox>(d, "baseTable")->setCurrentText(QString());
             },
             QStringLiteral("Choose a benchmark mortality table.")},
            {"type with a capital",
             [](const ObjectFormDialog& d) {
                 // Type names are case-sensitive. This entry edits the stored row instead of
                 // adding one, so the message names stress 1.
                 setRow(d, "transforms", 0, {QStringLiteral("Level"), QStringLiteral("1.1")});
             },
             QStringLiteral("Stress 1: type must be level, ageBand, catastrophe or improvement.")},
            {"stress row just added", stress({}),
             QStringLiteral("Stress 2: type must be level, ageBand, catastrophe or improvement.")},
            {"catastrophe without years",
             stress({QStringLiteral("catastrophe"), QStringLiteral("2")}),
             QStringLiteral("Stress 2: list the projection years, e.g. 1 or 1,2.")},
            {"catastrophe years ','",
             stress({QStringLiteral("catastrophe"), QStringLiteral("2"), QStringLiteral(",")}),
             QStringLiteral("Stress 2: list the projection years, e.g. 1 or 1,2.")},
            {"level factor '1.2x'", stress({QStringLiteral("level"), QStringLiteral("1.2x")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"level factor 'l.5'", stress({QStringLiteral("level"), QStringLiteral("l.5")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"level factor blank", stress({QStringLiteral("level")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"level factor beyond a double",
             stress({QStringLiteral("level"), QStringLiteral("1e999")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"level factor 'nan'", stress({QStringLiteral("level"), QStringLiteral("nan")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"age band factor '1,2'",
             stress({QStringLiteral("ageBand"), QStringLiteral("1,2"), QStringLiteral("60"),
                     QStringLiteral("85")}),
             QStringLiteral("Stress 2: factor must be a number.")},
            {"age band from age '6O'",
             stress({QStringLiteral("ageBand"), QStringLiteral("1.2"), QStringLiteral("6O"),
                     QStringLiteral("85")}),
             QStringLiteral("Stress 2: from age must be a whole number.")},
            {"age band to age 85.5",
             stress({QStringLiteral("ageBand"), QStringLiteral("1.2"), QStringLiteral("60"),
                     QStringLiteral("85.5")}),
             QStringLiteral("Stress 2: to age must be a whole number.")},
            {"catastrophe value 'x'",
             stress({QStringLiteral("catastrophe"), QStringLiteral("x"), QStringLiteral("1")}),
             QStringLiteral("Stress 2: ‰ added must be a number.")},
            {"catastrophe year 'x'",
             stress({QStringLiteral("catastrophe"), QStringLiteral("2"), QStringLiteral("1,x")}),
             QStringLiteral("Stress 2: projection years must be whole numbers, e.g. 1 or 1,2.")},
            {"improvement rate '1 %'",
             stress({QStringLiteral("improvement"), QStringLiteral("1 %"), QStringLiteral("1")}),
             QStringLiteral("Stress 2: annual rate must be a number.")},
            {"improvement from year 'abc'",
             stress({QStringLiteral("improvement"), QStringLiteral("0.01"), QStringLiteral("abc")}),
             QStringLiteral("Stress 2: from year must be a whole number.")},
        });
}

// Applies each model to a stored part that holds keys for several of them. Keys that belong to the
// chosen model are taken from the widgets, and the others keep their stored values, so switching
// models loses nothing.
TEST_F(ScenarioFormTest, TheModelDecidesWhichEconomicKeysAreWritten) {
    const QJsonObject stored{{QStringLiteral("model"), QStringLiteral("bootstrap")},
                             {QStringLiteral("table"), QStringLiteral("EquityHistory")},
                             {QStringLiteral("column"), QStringLiteral("price")},
                             {QStringLiteral("feeSpread"), 0.015},
                             {QStringLiteral("seed"), 9},
                             {QStringLiteral("annualRate"), 0.03}};
    const QJsonObject mortality{
        {QStringLiteral("baseTable"), QStringLiteral("SelectUltimate2024")}};

    writeBare(stored, mortality);
    auto dialog = openForm(kBare);
    // 0.015 times 10,000 is 150 basis points.
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "feeSpread")->value(), 150.0);
    chooseModel(*dialog, 2);
    EXPECT_FALSE(field<QComboBox>(*dialog, "table")->isEnabled());
    EXPECT_FALSE(field<QSpinBox>(*dialog, "seed")->isEnabled());
    EXPECT_TRUE(field<QDoubleSpinBox>(*dialog, "annualRate")->isEnabled());
    // The disabled field is cleared on purpose: the apply must still succeed, and the stored
    // "EquityHistory" must stay, which shows that the field is neither checked nor written under
    // the deterministic model.
    field<QComboBox>(*dialog, "table")->setCurrentText(QString());
    field<QDoubleSpinBox>(*dialog, "annualRate")->setValue(8.0);
    ASSERT_TRUE(dialog->applyChanges());
    QJsonObject expected = stored;
    expected.insert(QStringLiteral("model"), QStringLiteral("deterministic"));
    // 8 percent in the widget is divided by 100.
    expected.insert(QStringLiteral("annualRate"), 0.08);
    // The stored part has no shocks, yet an empty array is written. The same holds for the paths
    // model below.
    expected.insert(QStringLiteral("shocks"), QJsonArray());
    EXPECT_EQ(written("economic"), expected);

    // The apply above changed the file, so it is put back before the next model is tried.
    writeBare(stored, mortality);
    dialog = openForm(kBare);
    chooseModel(*dialog, 1);
    EXPECT_TRUE(field<QComboBox>(*dialog, "table")->isEnabled());
    // These four names belong to different widget classes, so they are looked up through their
    // common base.
    for (const char* name : {"column", "feeSpread", "seed", "annualRate"})
        EXPECT_FALSE(dialog->findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
    // The new seed of 11 must be ignored, because the paths model does not use it; the expected
    // object keeps the stored 9.
    field<QSpinBox>(*dialog, "seed")->setValue(11);
    ASSERT_TRUE(dialog->applyChanges());
    expected = stored;
    expected.insert(QStringLiteral("model"), QStringLiteral("paths"));
    expected.insert(QStringLiteral("shocks"), QJsonArray());
    EXPECT_EQ(written("economic"), expected);

    // Neither "Paths", with its capital, nor "all" is a value that the form knows. Each falls back
    // to the first choice, and applying then stores that choice in place of the unknown word.
    writeBare({{QStringLiteral("model"), QStringLiteral("Paths")}},
              {{
                   QStringLiteral("baseTable"),
                   QStringLiteral("Old"),
               },
               {QStringLiteral("appliesTo"), QStringLiteral("all")}});
    dialog = openForm(kBare);
    EXPECT_EQ(field<QComboBox>(*dialog, "model")->currentIndex(), 0);
    // The fallback to bootstrap brings its need for a returns table, and none is stored here, so
    // one must be set before the apply.
    field<QComboBox>(*dialog, "table")->setCurrentText(QStringLiteral("EquityHistory"));
    ASSERT_TRUE(dialog->applyChanges());
    EXPECT_EQ(written("economic").value(QStringLiteral("model")), QStringLiteral("bootstrap"));
    EXPECT_EQ(written("mortality").value(QStringLiteral("appliesTo")), QStringLiteral("both"));
}

TEST_F(ScenarioFormTest, StressRowsShowTheCellsTheirTypeUses) {
    // The stresses are chosen for their gaps: one complete, two with just a type, one of an
    // unknown type and one entry that is not an object.
    writeBare({{QStringLiteral("model"), QStringLiteral("paths")},
               {QStringLiteral("table"), QStringLiteral("ReturnPaths")}},
              {{QStringLiteral("baseTable"), QStringLiteral("SelectUltimate2024")},
               {QStringLiteral("transforms"),
                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("catastrophe")},
                                       {QStringLiteral("addPerThousand"), 1234567.0},
                                       {QStringLiteral("policyYears"), QJsonArray{1, 2}}},
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("improvement")}},
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("ageBand")}},
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("select")},
                                       {QStringLiteral("factor"), 2}},
                           QStringLiteral("not an object")}}});
    const auto dialog = openForm(kBare);
    // A missing factor or rate stays blank so that it can't pass for a real 0, while missing years
    // and ages show defaults: 1 for an improvement and 0 for both ages. An unknown type keeps its
    // name but its factor of 2 is not shown, and the entry that is no object becomes a blank row,
    // so row numbers still match the stored array. Numbers show six significant digits, which
    // turns 1234567 into 1.23457e+06.
    EXPECT_EQ(rowTexts(table(*dialog, "transforms")),
              (QList<QStringList>{
                  {QStringLiteral("catastrophe"), QStringLiteral("1.23457e+06"),
                   QStringLiteral("1,2"), QString()},
                  {QStringLiteral("improvement"), QString(), QStringLiteral("1"), QString()},
                  {QStringLiteral("ageBand"), QString(), QStringLiteral("0"), QStringLiteral("0")},
                  {QStringLiteral("select"), QString(), QString(), QString()},
                  {QString(), QString(), QString(), QString()}}));

    // Improvement years below 1 are written as 1.
    for (const char* from : {"-3", "0", "4"}) {
        setRow(*dialog, "transforms", 1,
               {QStringLiteral("improvement"), QStringLiteral("0.02"), QString::fromLatin1(from)});
        // Drops the ageBand row without a factor, the unknown type and the blank row. Any of them
        // would be refused and hide the result for the improvement row.
        table(*dialog, "transforms")->setRowCount(2);
        ASSERT_TRUE(dialog->applyChanges()) << from;
        const QJsonArray stresses =
            written("mortality").value(QStringLiteral("transforms")).toArray();
        // -3 and 0 both give 1, and 4 stays 4.
        EXPECT_EQ(stresses.at(1).toObject().value(QStringLiteral("fromPolicyYear")),
                  QJsonValue(std::max(1, QString::fromLatin1(from).toInt())));
    }
}

TEST_F(ScenarioFormTest, AStoredValueThatIsNoNumberIsRefusedUntilANumberIsEntered) {
    // Three ways for a stored number to be unusable: the key is absent, the value is the string
    // "1.2", or it is null. The string is not converted even though its text would parse.
    const QJsonArray transforms{QJsonObject{{QStringLiteral("type"), QStringLiteral("level")}},
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("ageBand")},
                                            {QStringLiteral("factor"), QStringLiteral("1.2")},
                                            {QStringLiteral("fromAge"), 60},
                                            {QStringLiteral("toAge"), 85}},
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("improvement")},
                                            {QStringLiteral("annualRate"), QJsonValue::Null}}};
    writeBare({{QStringLiteral("model"), QStringLiteral("paths")},
               {QStringLiteral("table"), QStringLiteral("ReturnPaths")}},
              {{QStringLiteral("baseTable"), QStringLiteral("SelectUltimate2024")},
               {QStringLiteral("transforms"), transforms}});
    // The raw bytes are kept, so the checks after each refusal would notice even a change in
    // formatting.
    const QByteArray stored = project_.read(kBare);
    const auto dialog = openForm(kBare);
    EXPECT_EQ(
        rowTexts(table(*dialog, "transforms")),
        (QList<QStringList>{
            {QStringLiteral("level"), QString(), QString(), QString()},
            {QStringLiteral("ageBand"), QString(), QStringLiteral("60"), QStringLiteral("85")},
            {QStringLiteral("improvement"), QString(), QStringLiteral("1"), QString()}}));

    // Another field changed: each such stress is refused in turn, and the file stays as stored.
    field<QComboBox>(*dialog, "appliesTo")->setCurrentIndex(1);
    // Each step holds the refusal expected before its cell is filled and the number that then
    // clears it. Filling row 0 moves the refusal from stress 1 to stress 2, filling row 1 moves it
    // to stress 3, and after the last one the apply succeeds.
    const struct {
        int row;
        const char* entered;
        const char* refusal;
    } steps[] = {
        {0, "1.1", "Stress 1: factor must be a number."},
        {1, "1.2", "Stress 2: factor must be a number."},
        {2, "0.01", "Stress 3: annual rate must be a number."},
    };
    for (const auto& step : steps) {
        EXPECT_FALSE(dialog->applyChanges());
        EXPECT_EQ(shownError(*dialog), QString::fromUtf8(step.refusal));
        EXPECT_EQ(project_.read(kBare), stored);
        // Column 1 holds the factor or the rate for each of these types, so one index serves all
        // three rows.
        table(*dialog, "transforms")->item(step.row, 1)->setText(QString::fromLatin1(step.entered));
    }
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    EXPECT_EQ(written("mortality").value(QStringLiteral("appliesTo")),
              QStringLiteral("experience"));
    // The improvement gains fromPolicyYear 1, which was not stored: the default shown in its cell
    // is written like a typed value. The ageBand factor is now a number and no longer a string.
    EXPECT_EQ(written("mortality").value(QStringLiteral("transforms")),
              (QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("level")},
                                      {QStringLiteral("factor"), 1.1}},
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("ageBand")},
                                      {QStringLiteral("factor"), 1.2},
                                      {QStringLiteral("fromAge"), 60},
                                      {QStringLiteral("toAge"), 85}},
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("improvement")},
                                      {QStringLiteral("annualRate"), 0.01},
                                      {QStringLiteral("fromPolicyYear"), 1}}}));
}

TEST_F(ScenarioFormTest, TableListsComeFromTheScanAndAStaleNameIsStillShown) {
    // Neither name is among the tables found in the project. No model is stored either, so the
    // form takes bootstrap, which needs a returns table.
    writeBare({{QStringLiteral("table"), QStringLiteral("RetiredHistory")}},
              {{QStringLiteral("baseTable"), QStringLiteral("CSO1980")}});
    const auto dialog = openForm(kBare);
    // The two lists hold different tables, and the stale names are not added to them; they appear
    // just as the current text.
    EXPECT_EQ(itemTexts(field<QComboBox>(*dialog, "table")),
              (QStringList{QStringLiteral("EquityHistory"), QStringLiteral("ReturnPaths")}));
    EXPECT_EQ(itemTexts(field<QComboBox>(*dialog, "baseTable")),
              QStringList{QStringLiteral("SelectUltimate2024")});
    EXPECT_EQ(field<QComboBox>(*dialog, "table")->currentText(), QStringLiteral("RetiredHistory"));
    EXPECT_EQ(field<QComboBox>(*dialog, "baseTable")->currentText(), QStringLiteral("CSO1980"));
    // The check asks for a name, not for a table that exists, so an old scenario can be edited and
    // saved without losing its reference.
    ASSERT_TRUE(dialog->applyChanges());
    EXPECT_EQ(written("economic").value(QStringLiteral("table")), QStringLiteral("RetiredHistory"));
    EXPECT_EQ(written("mortality").value(QStringLiteral("baseTable")), QStringLiteral("CSO1980"));
}

// Cells are read and shown in the C locale whatever the user's locale, so a file written on
// one machine reads the same on another.
TEST_F(ScenarioFormTest, CellNumbersUseTheCLocaleBothWays) {
    // A default-constructed QLocale takes the current default, which is kept here to be restored.
    const QLocale before;
    // German writes the decimal separator as a comma. The default must change before the form is
    // opened, so that filling the cells is covered as well as reading them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto dialog = openForm(QStringLiteral("scenarios/PandemicPaths.scenario.json"));
    EXPECT_EQ(rowTexts(table(*dialog, "transforms")),
              (QList<QStringList>{{QStringLiteral("catastrophe"), QStringLiteral("1.5"),
                                   QStringLiteral("1,2"), QString()},
                                  {QStringLiteral("ageBand"), QStringLiteral("1.2"),
                                   QStringLiteral("60"), QStringLiteral("85")}}));
    // Sets the type and factor alone; the ages 60 and 85 stay in their cells, so the factor is the
    // one thing wrong with the row.
    setRow(*dialog, "transforms", 1, {QStringLiteral("ageBand"), QStringLiteral("1,3")});
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog), QStringLiteral("Stress 2: factor must be a number."));
    setRow(*dialog, "transforms", 1, {QStringLiteral("ageBand"), QStringLiteral("1.3")});
    addRow(table(*dialog, "shocks"), {QStringLiteral("1"), QStringLiteral("-12.5")});
    // The result is kept and asserted after the locale is restored. A failing ASSERT returns from
    // the test at once, and the default locale is shared by the whole process, so later tests
    // would otherwise run in German.
    const bool applied = dialog->applyChanges();
    QLocale::setDefault(before);
    ASSERT_TRUE(applied);
    const QJsonObject scenario =
        project_.readJson(QStringLiteral("scenarios/PandemicPaths.scenario.json"));
    EXPECT_EQ(scenario.value(QStringLiteral("mortality"))
                  .toObject()
                  .value(QStringLiteral("transforms"))
                  .toArray()
                  .at(1)
                  .toObject()
                  .value(QStringLiteral("factor")),
              QJsonValue(1.3));
    // -12.5 percent is stored as -0.125. The array holds nothing else, so the scenario had no
    // shocks before.
    EXPECT_EQ(scenario.value(QStringLiteral("economic")).toObject().value(QStringLiteral("shocks")),
              QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("policyYear"), 1},
                                                {QStringLiteral("equity"), -0.125}}}));
}

TEST_F(ScenarioFormTest, CellsLeftAsShownKeepEveryStoredDigit) {
    // These values have more digits than the six that a cell shows, so saving the cell text would
    // round them: -0.123456789 is shown as -12.3457 and would come back as -0.123457.
    const QJsonArray shocks{
        QJsonObject{{QStringLiteral("policyYear"), 3}, {QStringLiteral("equity"), -0.123456789}}};
    const QJsonArray transforms{QJsonObject{{QStringLiteral("type"), QStringLiteral("level")},
                                            {QStringLiteral("factor"), 1.2345678}},
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("improvement")},
                                            {QStringLiteral("annualRate"), 0.0123456789},
                                            {QStringLiteral("fromPolicyYear"), 2}}};
    writeBare({{QStringLiteral("model"), QStringLiteral("bootstrap")},
               {QStringLiteral("table"), QStringLiteral("EquityHistory")},
               {QStringLiteral("shocks"), shocks}},
              {{QStringLiteral("baseTable"), QStringLiteral("SelectUltimate2024")},
               {QStringLiteral("transforms"), transforms}});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(table(*dialog, "transforms")->item(0, 1)->text(), QStringLiteral("1.23457"));
    EXPECT_EQ(table(*dialog, "shocks")->item(0, 1)->text(), QStringLiteral("-12.3457"));
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // Compared with the very array that was stored, so a rounded digit in any value fails.
    EXPECT_EQ(written("economic").value(QStringLiteral("shocks")), shocks);
    EXPECT_EQ(written("mortality").value(QStringLiteral("transforms")), transforms);

    // A changed cell takes the typed number; one showing its first text again stands for the
    // stored number.
    table(*dialog, "transforms")->item(0, 1)->setText(QStringLiteral("1.5"));
    // setText changes the item in place, whereas setRow would put a new one in the table. This is
    // also a second apply on the same open form, so the link between a cell and its stored number
    // has to outlast the first save.
    table(*dialog, "shocks")->item(0, 1)->setText(QStringLiteral("-12.3457"));
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    EXPECT_EQ(written("mortality")
                  .value(QStringLiteral("transforms"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("factor")),
              QJsonValue(1.5));
    EXPECT_EQ(written("economic").value(QStringLiteral("shocks")), shocks);
}

} // namespace
} // namespace kivo::studio
