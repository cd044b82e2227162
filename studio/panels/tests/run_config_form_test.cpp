/*
 * These tests open the run configuration form on a definition file, drive its widgets by object
 * name, and compare either what the form shows or the JSON that applyChanges() writes. Data goes
 * from file to widgets in openForm(), then from widgets back to the file on a successful apply; a
 * refused apply returns false and leaves a message for shownError(). A test therefore has to write
 * its file, and finish any scan it needs, before it opens the form. The testing points are a table
 * whose middle column holds a combo box, so they have helpers of their own for adding and reading
 * rows.
 */
#include "studio/panels/forms/run_config_form.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio {
namespace {

const QString kStandard = QStringLiteral("runs/Standard.runconfig.json");
const QString kBare = QStringLiteral("runs/Bare.runconfig.json");

class RunConfigFormTest : public test::FormFixture {
protected:
    // The keys hold just the settings a test cares about; whatever is left out is what the form
    // has to fill with a default.
    void writeBare(const QJsonObject& keys) {
        writeDefinition(kBare, "runConfig", QStringLiteral("Bare"), keys);
    }
    // Reads the file again on each call, so the result reflects the latest apply. A missing key or
    // a value that is not an object gives an empty object, on which contains() is false as well.
    QJsonObject written(const char* key) const {
        return project_.readJson(kBare).value(QLatin1String(key)).toObject();
    }
    static QTableWidget* points(const ObjectFormDialog& dialog) {
        return field<QTableWidget>(dialog, "targets");
    }
    // Appends a testing point through the row editor; measure 1 is the attained age.
    static void addPoint(const ObjectFormDialog& dialog, const QString& label, int measure,
                         const QString& value) {
        // The measure is a cell widget, not an item, so the row is added with an empty text in
        // column 1 and the combo box is set afterwards. This relies on addRow() putting the new
        // row last.
        QTableWidget* rows = points(dialog);
        addRow(rows, {label, QString(), value});
        qobject_cast<QComboBox*>(rows->cellWidget(rows->rowCount() - 1, 1))
            ->setCurrentIndex(measure);
    }
    // One table row as the user sees it. The measure is the combo box index, 0 for policy year and
    // 1 for attained age, and the value stays text so that unusable input can be compared too.
    struct Point {
        QString label;
        int measure;
        QString value;
        // The defaulted comparison lets EXPECT_EQ compare whole lists, including the row order.
        bool operator==(const Point&) const = default;
    };
    static QList<Point> shownPoints(const ObjectFormDialog& dialog) {
        QList<Point> result;
        const QTableWidget* rows = points(dialog);
        for (int row = 0; row < rows->rowCount(); ++row) {
            const auto* measure = qobject_cast<QComboBox*>(rows->cellWidget(row, 1));
            // A cell without an item reads as empty text, and a row without a combo box reads as
            // -1, which no real choice can equal.
            result.append({rows->item(row, 0) ? rows->item(row, 0)->text() : QString(),
                           measure ? measure->currentIndex() : -1,
                           rows->item(row, 2) ? rows->item(row, 2)->text() : QString()});
        }
        return result;
    }
    // QLineEdit::setText() emits textChanged but not textEdited, so form logic tied to textEdited
    // would not run from here.
    static void setText(const ObjectFormDialog& dialog, const char* name, const QString& text) {
        field<QLineEdit>(dialog, name)->setText(text);
    }
    static void choose(const ObjectFormDialog& dialog, const char* name, int index) {
        field<QComboBox>(dialog, name)->setCurrentIndex(index);
    }
};

// Fills nearly all inputs in one go and compares the complete file. Keys unknown to the form
// survive at the top level and inside "results" and "runtime", but not inside "comorbidity" or a
// testing point, which come back with just the keys the form writes.
TEST_F(RunConfigFormTest, WritesTheRunSettingsAndKeepsEveryOtherKey) {
    QJsonObject config = project_.readJson(kStandard);
    config.insert(QStringLiteral("owner"), QStringLiteral("valuation"));
    // "model" is absent from the expected text below: this object is rebuilt from the two inputs
    // for logSd and seed.
    config.insert(QStringLiteral("comorbidity"),
                  QJsonObject{{QStringLiteral("logSd"), 0.15},
                              {QStringLiteral("seed"), 7},
                              {QStringLiteral("model"), QStringLiteral("lognormal")}});
    // "table" is expected to survive, while "source" goes away because the destination is parquet.
    config.insert(QStringLiteral("results"),
                  QJsonObject{{QStringLiteral("destination"), QStringLiteral("parquet")},
                              {QStringLiteral("source"), QStringLiteral("Warehouse")},
                              {QStringLiteral("table"), QStringLiteral("study_rows")}});
    QJsonObject runtime = config.value(QStringLiteral("runtime")).toObject();
    runtime.insert(QStringLiteral("memoryGb"), 8);
    config.insert(QStringLiteral("runtime"), runtime);
    QJsonArray targets = config.value(QStringLiteral("targets")).toArray();
    // This point carries both measures. The form shows it as attained age 70, so the attained age
    // wins, and saving drops "policyYear" together with "note".
    targets.replace(1, QJsonObject{{QStringLiteral("attainedAgeEnd"), 70},
                                   {QStringLiteral("label"), QStringLiteral("Age 70")},
                                   {QStringLiteral("policyYear"), 10},
                                   {QStringLiteral("note"), QStringLiteral("x")}});
    config.insert(QStringLiteral("targets"), targets);
    project_.writeJson(kStandard, config);

    const auto dialog = openForm(kStandard);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    // The count must stop the test when it is wrong, since the loop below uses the tab number as
    // an index into five titles.
    ASSERT_EQ(tabs->count(), 5);
    const QStringList titles{QStringLiteral("Run Parameters"), QStringLiteral("Testing Points"),
                             QStringLiteral("Results"), QStringLiteral("Runtime Configuration"),
                             QStringLiteral("Actuarial Documentation")};
    for (int tab = 0; tab < tabs->count(); ++tab)
        EXPECT_EQ(tabs->tabText(tab), titles.at(tab));
    EXPECT_EQ(shownPoints(*dialog),
              (QList<Point>{{QStringLiteral("Year 10"), 0, QStringLiteral("10")},
                            {QStringLiteral("Age 70"), 1, QStringLiteral("70")},
                            {QStringLiteral("Year 25"), 0, QStringLiteral("25")}}));

    field<QCheckBox>(*dialog, "stochastic")->setChecked(false);
    field<QDateEdit>(*dialog, "startDate")->setDate(QDate(2025, 6, 30));
    field<QSpinBox>(*dialog, "trials")->setValue(500);
    field<QSpinBox>(*dialog, "projectionYears")->setValue(60);
    // The input is a percentage and the file holds a fraction: 95.0 here becomes 0.95.
    field<QDoubleSpinBox>(*dialog, "confidence")->setValue(95.0);
    field<QCheckBox>(*dialog, "solvePremiums")->setChecked(false);
    field<QDoubleSpinBox>(*dialog, "maxPremium")->setValue(50000);
    field<QDoubleSpinBox>(*dialog, "logSd")->setValue(0.2);
    // Zero is a real seed and has to be written as 0, not treated as a missing value.
    field<QSpinBox>(*dialog, "comorbiditySeed")->setValue(0);
    // The label is trimmed to "Age 85" on saving, and measure 1 makes the value land under
    // "attainedAgeEnd" instead of "policyYear".
    addPoint(*dialog, QStringLiteral(" Age 85 "), 1, QStringLiteral("85"));
    // Text with blanks around it can be set only because the combo box is editable; a fixed list
    // would ignore text that matches no item. The saved name is trimmed to "Main".
    field<QComboBox>(*dialog, "outputSet")->setCurrentText(QStringLiteral(" Main "));
    field<QCheckBox>(*dialog, "chunks")->setChecked(false);
    // Index 1 is written as "grid". That method needs a machine or a registry, which the next two
    // inputs supply.
    choose(*dialog, "method", 1);
    // Splitting at the commas gives "a", a blank, "b:7000" and an empty tail. The blank parts are
    // skipped, leaving two entries in the array.
    setText(*dialog, "machines", QStringLiteral("a, , b:7000,"));
    setText(*dialog, "registry", QStringLiteral(" reg "));
    field<QCheckBox>(*dialog, "tls")->setChecked(false);
    field<QSpinBox>(*dialog, "pairsPerTask")->setValue(2500);
    // Index 2 is written as "simulations"; reordering the items of this list would change what
    // gets stored.
    choose(*dialog, "splitOuterBy", 2);
    field<QSpinBox>(*dialog, "modelPointBatchSize")->setValue(5000);
    field<QSpinBox>(*dialog, "threads")->setValue(8);
    field<QSpinBox>(*dialog, "maxErrors")->setValue(0);
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // Comparing the complete text also catches keys that are added or lost by mistake. The
    // description is left as it was, still speaking of 200 trials although "trials" is now 500,
    // because it is not derived from the settings.
    EXPECT_EQ(fileText(kStandard), jsonText(R"({
        "comorbidity": {"logSd": 0.2, "seed": 0},
        "confidence": 0.95,
        "description": "200 trials over 40 years; premiums solved at 90% confidence at three testing points.",
        "dynamic": false,
        "kind": "runConfig",
        "maxPremium": 50000,
        "name": "Standard",
        "outputSet": "Main",
        "owner": "valuation",
        "projectionYears": 60,
        "results": {"chunks": false, "destination": "parquet", "table": "study_rows"},
        "runtime": {
            "machines": ["a", "b:7000"],
            "maxErrors": 0,
            "memoryGb": 8,
            "method": "grid",
            "modelPointBatchSize": 5000,
            "pairsPerTask": 2500,
            "registry": "reg",
            "splitOuterBy": "simulations",
            "threads": 8,
            "tls": false
        },
        "schemaVersion": 1,
        "solvePremiums": false,
        "startDate": "2025-06-30",
        "stochastic": false,
        "targets": [
            {"label": "Year 10", "policyYear": 10},
            {"attainedAgeEnd": 70, "label": "Age 70"},
            {"label": "Year 25", "policyYear": 25},
            {"attainedAgeEnd": 85, "label": "Age 85"}
        ],
        "trials": 500
    })"));
}

// Each case gives a name, an edit to the form and the exact message expected.
TEST_F(RunConfigFormTest, RefusesTheFirstFailingInputAndLeavesTheFileAlone) {
    using Input = std::function<void(const ObjectFormDialog&)>;
    const auto point = [](const QString& value) -> Input {
        // The returned function holds its own copy of the value, so it can run later without
        // depending on the argument passed to point().
        return [value](const ObjectFormDialog& d) { addPoint(d, QStringLiteral("x"), 0, value); };
    };
    const auto machines = [](const QString& text) -> Input {
        return [text](const ObjectFormDialog& d) { setText(d, "machines", text); };
    };
    // Standard has three testing points, so an added one is reported as number 4; that number
    // holds only if no case builds on the rows of another. Values must be plain digits: a group
    // separator as in "1,000" or the letter O in "1O" is refused. The address cases leave the
    // method alone, and Standard is not a grid run, so addresses are checked for local runs too.
    // The message quotes the failing part as typed, hence the leading blank in " b:0".
    expectRefusals(
        kStandard,
        {
            {"no testing point", [](const ObjectFormDialog& d) { points(d)->setRowCount(0); },
             QStringLiteral("Add at least one testing point.")},
            {"a row just added", [](const ObjectFormDialog& d) { addRow(points(d), {}); },
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"value 2.5", point(QStringLiteral("2.5")),
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"value 0", point(QStringLiteral("0")),
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"value -3", point(QStringLiteral("-3")),
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"value 1,000", point(QStringLiteral("1,000")),
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"value 1O", point(QStringLiteral("1O")),
             QStringLiteral("Testing point 4 needs a positive whole number.")},
            {"PostgreSQL without a source",
             [](const ObjectFormDialog& d) { choose(d, "destination", 1); },
             QStringLiteral("Choose the data source to publish PostgreSQL results to.")},
            {"SQL Server with a blank source",
             [](const ObjectFormDialog& d) {
                 // Index 2 is Microsoft SQL Server, and the message names the chosen destination.
                 choose(d, "destination", 2);
                 // A source made up of blanks counts as no source.
                 field<QComboBox>(d, "source")->setCurrentText(QStringLiteral("  "));
             },
             QStringLiteral("Choose the data source to publish Microsoft SQL Server results to.")},
            {"port 0", machines(QStringLiteral("a, b:0")),
             QStringLiteral("Grid machines: \" b:0\" has an invalid port.")},
            {"port 99999", machines(QStringLiteral("b:99999")),
             QStringLiteral("Grid machines: \"b:99999\" has an invalid port.")},
            {"no host", machines(QStringLiteral(":7000")),
             QStringLiteral("Grid machines: \":7000\" has no host.")},
            {"unclosed bracket", machines(QStringLiteral("[::1")),
             QStringLiteral("Grid machines: \"[::1\" is not a valid address.")},
            {"bad registry",
             [](const ObjectFormDialog& d) { setText(d, "registry", QStringLiteral("reg:x")); },
             QStringLiteral("Grid registry: \"reg:x\" has an invalid port.")},
            {"grid without machines", [](const ObjectFormDialog& d) { choose(d, "method", 1); },
             QStringLiteral("A grid run needs machines (host:port) or a registry.")},
            {"grid with blank parts only",
             [](const ObjectFormDialog& d) {
                 // Both parts of this text are blank, so the machine list ends up empty and the
                 // grid run is refused just as if nothing had been typed.
                 choose(d, "method", 1);
                 setText(d, "machines", QStringLiteral(" , ,"));
             },
             QStringLiteral("A grid run needs machines (host:port) or a registry.")},
        });
}

TEST_F(RunConfigFormTest, MissingAndUnusableKeysShowTheirDefaults) {
    // Two kinds of bad value are mixed here. A wrong type or unreadable text, such as 2.5 trials
    // or a date with slashes, gives way to the default, whereas a number outside the range is
    // moved to the nearest limit.
    writeBare({{QStringLiteral("trials"), 2.5},
               {QStringLiteral("startDate"), QStringLiteral("31/12/2024")},
               {QStringLiteral("stochastic"), QStringLiteral("yes")},
               {QStringLiteral("confidence"), 0.005},
               {QStringLiteral("results"),
                QJsonObject{{QStringLiteral("destination"), QStringLiteral("csv")}}},
               {QStringLiteral("runtime"),
                QJsonObject{{QStringLiteral("splitOuterBy"), QStringLiteral("Products")},
                            {QStringLiteral("threads"), 4096}}},
               {QStringLiteral("targets"),
                QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("none")}},
                           QStringLiteral("not an object")}}});
    const auto dialog = openForm(kBare);
    EXPECT_TRUE(field<QCheckBox>(*dialog, "stochastic")->isChecked());
    EXPECT_FALSE(field<QCheckBox>(*dialog, "dynamic")->isChecked());
    // Dynamic cannot be chosen while stochastic is on, and stochastic is on here because "yes" is
    // not a boolean and its default is true.
    EXPECT_FALSE(field<QCheckBox>(*dialog, "dynamic")->isEnabled());
    // The default date is the last day of the current year, so the expected value has to be
    // computed instead of fixed.
    EXPECT_EQ(field<QDateEdit>(*dialog, "startDate")->date(),
              QDate(QDate::currentDate().year(), 12, 31));
    EXPECT_EQ(field<QSpinBox>(*dialog, "trials")->value(), 1000);
    EXPECT_EQ(field<QSpinBox>(*dialog, "projectionYears")->value(), 100);
    // The stored 0.005 is 0.5 percent, which is raised to the lowest value the input allows, 1.0.
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "confidence")->value(), 1.0);
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "maxPremium")->value(), 250000.0);
    EXPECT_EQ(field<QSpinBox>(*dialog, "comorbiditySeed")->value(), 1);
    EXPECT_EQ(field<QComboBox>(*dialog, "destination")->currentText(),
              QStringLiteral("Parquet files (local)"));
    EXPECT_FALSE(field<QComboBox>(*dialog, "source")->isEnabled());
    EXPECT_TRUE(field<QCheckBox>(*dialog, "chunks")->isChecked());
    EXPECT_EQ(field<QComboBox>(*dialog, "splitOuterBy")->currentText(), QStringLiteral("Products"));
    // The stored 4096 is cut to the upper limit of 1024.
    EXPECT_EQ(field<QSpinBox>(*dialog, "threads")->value(), 1024);
    EXPECT_EQ(field<QSpinBox>(*dialog, "threads")->text(), QStringLiteral("1024"));
    // Here the input shows a word in place of its number; the file gets 0 for it, as checked after
    // the save.
    EXPECT_EQ(field<QSpinBox>(*dialog, "pairsPerTask")->text(), QStringLiteral("Automatic"));
    EXPECT_EQ(field<QSpinBox>(*dialog, "modelPointBatchSize")->value(), 10000);
    EXPECT_EQ(field<QSpinBox>(*dialog, "maxErrors")->value(), 100);
    EXPECT_TRUE(field<QCheckBox>(*dialog, "tls")->isChecked());
    // No method is stored, so the run is local and the grid inputs are disabled.
    EXPECT_FALSE(field<QLineEdit>(*dialog, "machines")->isEnabled());
    // Neither unusable target is dropped. An object without a measure keeps its label and shows 0,
    // and an entry that is not an object becomes a row with an empty label and 0.
    EXPECT_EQ(shownPoints(*dialog), (QList<Point>{{QStringLiteral("none"), 0, QStringLiteral("0")},
                                                  {QString(), 0, QStringLiteral("0")}}));
    // A shown 0 is not a valid point, so the form opens on such a file but refuses to save it
    // until the rows are corrected. Both rows are bad and the first one is reported.
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog),
              QStringLiteral("Testing point 1 needs a positive whole number."));

    points(*dialog)->setRowCount(0);
    // The empty label is deliberate: only the value is required.
    addPoint(*dialog, QString(), 0, QStringLiteral("5"));
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // Saving replaces the unknown "csv" with the destination shown, writes the default for chunks
    // explicitly and adds no source.
    EXPECT_EQ(written("results"),
              (QJsonObject{{QStringLiteral("destination"), QStringLiteral("parquet")},
                           {QStringLiteral("chunks"), true}}));
    const QJsonObject runtime = written("runtime");
    // The stored "Products" comes back in lower case, the spelling used in the file as opposed to
    // the list.
    EXPECT_EQ(runtime.value(QStringLiteral("splitOuterBy")), QStringLiteral("products"));
    EXPECT_EQ(runtime.value(QStringLiteral("method")), QStringLiteral("local"));
    // The two empty grid inputs are saved differently: no machines gives an empty array, while an
    // empty registry leaves its key out.
    EXPECT_EQ(runtime.value(QStringLiteral("machines")), QJsonValue(QJsonArray()));
    EXPECT_FALSE(runtime.contains(QStringLiteral("registry")));
    EXPECT_EQ(runtime.value(QStringLiteral("pairsPerTask")), QJsonValue(0));
    const QJsonObject config = project_.readJson(kBare);
    // The limit applied on loading reaches the file: 1.0 percent is saved as 0.01, no longer
    // 0.005.
    EXPECT_EQ(config.value(QStringLiteral("confidence")), QJsonValue(0.01));
    EXPECT_EQ(config.value(QStringLiteral("targets")),
              QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("label"), QString()},
                                                {QStringLiteral("policyYear"), 5}}}));
}

// Runs with a file that has no "targets" key and with one that has three points, since the column
// width must suit a new row whatever rows were there before.
TEST_F(RunConfigFormTest, ANewTestingPointsMeasureIsAsWideAsItsItems) {
    writeBare({});
    for (const QString& file : {kBare, kStandard}) {
        SCOPED_TRACE(file.toStdString());
        const auto dialog = openForm(file);
        // Testing Points is the second tab. Its page must be the current one, or its table is not
        // shown and the widths measured below mean nothing.
        dialog->findChild<QTabWidget*>()->setCurrentIndex(1);
        dialog->resize(760, 600);
        dialog->show();
        // Final widths exist only after the window has been shown and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        QTableWidget* rows = points(*dialog);
        // Clicks the real button instead of using addRow(), so that the form's own handling of a
        // new row is what gets measured.
        rows->parentWidget()->findChild<QToolButton*>(QStringLiteral("addRowButton"))->click();
        // Lets pending layout and resize events run before any width is read.
        QCoreApplication::processEvents();

        const auto* added = qobject_cast<QComboBox*>(rows->cellWidget(rows->rowCount() - 1, 1));
        ASSERT_NE(added, nullptr);
        EXPECT_GE(added->width(), added->sizeHint().width()) << "every item can be read";
        // Stops before the added row, which is the last one; with no earlier rows the loop does
        // nothing.
        for (int row = 0; row + 1 < rows->rowCount(); ++row)
            EXPECT_EQ(rows->cellWidget(row, 1)->width(), added->width()) << "row " << row + 1;
    }
}

// Follows one dialog through three saves, so each step starts from the state and the file that the
// previous one left.
TEST_F(RunConfigFormTest, DestinationAndMethodDecideWhatIsEnabledAndWritten) {
    // Empty objects are enough here, because the lists show the names taken from the file names.
    project_.write(QStringLiteral("data/sources/Warehouse.source.json"), "{}");
    project_.write(QStringLiteral("model/outputsets/Main.outputset.json"), "{}");
    // The spy must exist before the scan starts, or a quick finish could be missed. The scan must
    // end before the form opens, since the lists offer what it found.
    QSignalSpy scanned(&session_, &ProjectSession::scanFinished);
    session_.startScan();
    ASSERT_TRUE(scanned.wait(30000));

    // "OldDb" and "Retired" name objects the project does not have, and the 3 among the machines
    // is not a string; it is skipped when the list is shown as "a, b:7000".
    writeBare(
        {{QStringLiteral("targets"), QJsonArray{QJsonObject{{QStringLiteral("policyYear"), 1}}}},
         {QStringLiteral("outputSet"), QStringLiteral("Retired")},
         {QStringLiteral("results"),
          QJsonObject{{QStringLiteral("destination"), QStringLiteral("postgresql")},
                      {QStringLiteral("source"), QStringLiteral("OldDb")}}},
         {QStringLiteral("runtime"),
          QJsonObject{{QStringLiteral("method"), QStringLiteral("grid")},
                      {QStringLiteral("registry"), QStringLiteral("reg:7450")},
                      {QStringLiteral("machines"),
                       QJsonArray{QStringLiteral("a"), 3, QStringLiteral("b:7000")}}}}});
    auto dialog = openForm(kBare);
    // The empty first entry lets the user choose nothing. The stored "OldDb" is not added to the
    // entries; it appears only as the current text.
    EXPECT_EQ(itemTexts(field<QComboBox>(*dialog, "source")),
              (QStringList{QString(), QStringLiteral("Warehouse")}));
    EXPECT_EQ(itemTexts(field<QComboBox>(*dialog, "outputSet")),
              (QStringList{QString(), QStringLiteral("Main")}));
    // Stored names whose objects are gone are still shown.
    EXPECT_EQ(field<QComboBox>(*dialog, "source")->currentText(), QStringLiteral("OldDb"));
    EXPECT_EQ(field<QComboBox>(*dialog, "outputSet")->currentText(), QStringLiteral("Retired"));
    EXPECT_TRUE(field<QComboBox>(*dialog, "source")->isEnabled());
    EXPECT_EQ(field<QLineEdit>(*dialog, "machines")->text(), QStringLiteral("a, b:7000"));
    // The inputs have different widget classes, so they are looked up as plain QWidget.
    for (const char* name : {"machines", "registry", "tls", "pairsPerTask"})
        EXPECT_TRUE(dialog->findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;

    // A grid run with a registry alone saves.
    setText(*dialog, "machines", QString());
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // A source that is not in the project is no reason to refuse the save.
    EXPECT_EQ(written("results").value(QStringLiteral("source")), QStringLiteral("OldDb"));
    EXPECT_EQ(written("runtime").value(QStringLiteral("registry")), QStringLiteral("reg:7450"));

    // Parquet drops the source; a local run keeps a registry until it is cleared.
    choose(*dialog, "destination", 0);
    EXPECT_FALSE(field<QComboBox>(*dialog, "source")->isEnabled());
    choose(*dialog, "method", 0);
    EXPECT_FALSE(field<QLineEdit>(*dialog, "registry")->isEnabled());
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    EXPECT_FALSE(written("results").contains(QStringLiteral("source")));
    EXPECT_EQ(written("runtime").value(QStringLiteral("registry")), QStringLiteral("reg:7450"));
    setText(*dialog, "registry", QStringLiteral("  "));
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // Blanks count as empty, and an empty registry removes the key that the two earlier saves had
    // kept.
    EXPECT_FALSE(written("runtime").contains(QStringLiteral("registry")));
    // The missing output set's name has come through all three saves unchanged.
    EXPECT_EQ(project_.readJson(kBare).value(QStringLiteral("outputSet")),
              QStringLiteral("Retired"));
}

// A later Apply starts from the file on disk: a key inside "runtime" that the form does not show,
// changed meanwhile by another program, keeps the new value; a key the form shows gets the
// form's value.
TEST_F(RunConfigFormTest, ALaterApplyKeepsWhatChangedOnDiskOutsideTheForm) {
    const auto dialog = openForm(kStandard);
    // The first save puts 300 in the file, and the form goes on holding that value while the file
    // changes underneath it.
    field<QSpinBox>(*dialog, "trials")->setValue(300);
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();

    QJsonObject config = project_.readJson(kStandard);
    QJsonObject runtime = config.value(QStringLiteral("runtime")).toObject();
    // "memoryGb" has no input in the form and "threads" has one, so the two edits must end
    // differently.
    runtime.insert(QStringLiteral("memoryGb"), 16);
    runtime.insert(QStringLiteral("threads"), 2);
    config.insert(QStringLiteral("runtime"), runtime);
    config.insert(QStringLiteral("trials"), 5000);
    project_.writeJson(kStandard, config);

    field<QSpinBox>(*dialog, "maxErrors")->setValue(7);
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    const QJsonObject written = project_.readJson(kStandard);
    // The form's 300 replaces the 5000 on disk although the input was not touched again: a save
    // writes the shown settings, not just those edited since the last one.
    EXPECT_EQ(written.value(QStringLiteral("trials")), QJsonValue(300));
    const QJsonObject writtenRuntime = written.value(QStringLiteral("runtime")).toObject();
    EXPECT_EQ(writtenRuntime.value(QStringLiteral("memoryGb")), QJsonValue(16));
    // The form still holds the 0 it showed on opening, so the 2 written by the other program is
    // lost.
    EXPECT_EQ(writtenRuntime.value(QStringLiteral("threads")), QJsonValue(0));
    EXPECT_EQ(writtenRuntime.value(QStringLiteral("maxErrors")), QJsonValue(7));
}

} // namespace
} // namespace kivo::studio
