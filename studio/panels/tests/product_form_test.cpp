/*
 * Checks how a product definition travels from its JSON file into the form's widgets and back. A
 * test takes or writes a definition, opens a form on it, drives the widgets by name through small
 * static helpers and usually calls applyChanges, then compares the file, the shown error or the
 * table rows. The definition has to be on disk before the form opens, and the chosen model point
 * file decides which SPCODEs the add button can bring in. Pricing deviations are percentages on
 * screen and fractions in the file, so 4 in a field is 0.04 in JSON.
 */
#include "studio/panels/forms/product_form.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::studio {
namespace {

const QString kTermLife = QStringLiteral("model/products/TermLife.product.json");
const QString kBare = QStringLiteral("model/products/Bare.product.json");

class ProductFormTest : public test::FormFixture {
protected:
    // Has to run before openForm(kBare), because the form takes its first values from the file.
    // The name passed here matches the file name in kBare, so the two must change together.
    void writeBare(const QJsonObject& keys) {
        writeDefinition(kBare, "product", QStringLiteral("Bare"), keys);
    }
    static QTableWidget* table(const ObjectFormDialog& dialog) {
        return field<QTableWidget>(dialog, "spCodeDefaults");
    }
    static QString summary(const ObjectFormDialog& dialog) {
        return field<QLabel>(dialog, "modelPointSummary")->text();
    }
    // click() runs the connected slots before it returns, so the table can be read on the next
    // line. It does nothing on a disabled button.
    static void addSpCodes(const ObjectFormDialog& dialog) {
        field<QPushButton>(dialog, "addSpCodesButton")->click();
    }
    // The tests also pass paths that are not in the list, and blanks. QComboBox::setCurrentText
    // ignores such text unless the box is editable, so these tests rely on an editable box.
    static void chooseModelPoints(const ObjectFormDialog& dialog, const QString& path) {
        field<QComboBox>(dialog, "modelPoints")->setCurrentText(path);
    }
};

TEST_F(ProductFormTest, WritesTheProductKeysAndKeepsEveryOtherKey) {
    QJsonObject product = project_.readJson(kTermLife);
    // A key outside those the test edits. It has to come back unchanged in the full text compared
    // below.
    product.insert(QStringLiteral("parameters"), QJsonObject{{QStringLiteral("term"), 20}});
    project_.writeJson(kTermLife, product);

    const auto dialog = openForm(kTermLife);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("SPCODE Defaults"));
    // One SPCODE is stored at the start, so 102 is row 0 and later additions start at row 1. Its
    // deviation of 0.05 is shown as 5.
    EXPECT_EQ(
        rowTexts(table(*dialog)),
        (QList<QStringList>{{QStringLiteral("102"), QStringLiteral("1.15"), QStringLiteral("5")}}));

    // The blanks around the name have to be trimmed, since the file is expected to hold "core".
    field<QComboBox>(*dialog, "library")->setCurrentText(QStringLiteral(" core "));
    field<QDoubleSpinBox>(*dialog, "mortalityMultiplier")->setValue(1.1);
    field<QDoubleSpinBox>(*dialog, "pricingDeviation")->setValue(4.0);
    // The model point file holds 101, 102 and 103. Since 102 already has a row, 101 becomes row 1
    // and 103 becomes row 2, which the row numbers below depend on.
    addSpCodes(*dialog);
    // An emptied cell removes its key instead of writing 0 or 1: 102 loses mortalityMultiplier and
    // keeps only pricingDeviation 0.05.
    table(*dialog)->item(0, 1)->setText(QString());
    // setItem works whether or not the new row already has an item in that cell, and the table
    // takes ownership of the item. The blanks around 1.2 must not stop it from being read as a
    // number.
    table(*dialog)->setItem(1, 1, new QTableWidgetItem(QStringLiteral(" 1.2 ")));
    table(*dialog)->setItem(1, 2, new QTableWidgetItem(QStringLiteral("-4")));
    // A row with only an SPCODE is still saved, as an empty object.
    addRow(table(*dialog), {QStringLiteral("5"), QString(), QString()});
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    // The whole text is compared, so a lost key, an extra key or another key order fails too. Keys
    // sort as strings, which puts "5" after "103". The separate spCodes list stays at 101 and 102
    // although the defaults now also name 103 and 5.
    EXPECT_EQ(fileText(kTermLife), jsonText(R"({
        "description": "Level term life. Codes 101 (preferred and standard) and 102 (older and substandard lives) are studied; code 103 is a closed block left out.",
        "features": [],
        "kind": "product",
        "library": "core",
        "modelPoints": "data/modelpoints/term_life.csv",
        "mortalityMultiplier": 1.1,
        "name": "TermLife",
        "parameters": {"term": 20},
        "pricingDeviation": 0.04,
        "schemaVersion": 1,
        "spCodeDefaults": {
            "101": {"mortalityMultiplier": 1.2, "pricingDeviation": -0.04},
            "102": {"pricingDeviation": 0.05},
            "103": {},
            "5": {}
        },
        "spCodes": [101, 102]
    })"));
}

TEST_F(ProductFormTest, RefusesTheFirstFailingInputAndLeavesTheFileAlone) {
    using Input = std::function<void(const ObjectFormDialog&)>;
    // The cells are captured by value because the returned function runs after this call has
    // ended, when a reference to the parameter would dangle.
    const auto row = [](QStringList cells) -> Input {
        return [cells](const ObjectFormDialog& d) { addRow(table(d), cells); };
    };
    // Messages count table rows from 1, and the stored 102 is row 1, so a row added to a fresh
    // form is row 2. 4294967296 is 2 to the power 32, which cut to 32 bits would become 0 and pass
    // for a whole number. A deviation of exactly -100 is refused, so the bound is exclusive. The
    // deviation cases leave the factor blank and get no factor message, which shows that a blank
    // factor is allowed while unreadable text is not.
    expectRefusals(
        kTermLife,
        {
            {"no model point file",
             [](const ObjectFormDialog& d) { chooseModelPoints(d, QStringLiteral("  ")); },
             QStringLiteral("Choose a model point file.")},
            {"SPCODE 5.5", row({QStringLiteral("5.5")}),
             QStringLiteral("SPCODE defaults row 2: SPCODE must be a whole number.")},
            {"SPCODE blank", row({QString(), QStringLiteral("1.2")}),
             QStringLiteral("SPCODE defaults row 2: SPCODE must be a whole number.")},
            {"SPCODE beyond 32 bits", row({QStringLiteral("4294967296")}),
             QStringLiteral("SPCODE defaults row 2: SPCODE must be a whole number.")},
            {"factor 0", row({QStringLiteral("5"), QStringLiteral("0")}),
             QStringLiteral("SPCODE 5: comorbidity factor must be positive.")},
            {"factor -1", row({QStringLiteral("5"), QStringLiteral("-1")}),
             QStringLiteral("SPCODE 5: comorbidity factor must be positive.")},
            {"factor 1.2x", row({QStringLiteral("5"), QStringLiteral("1.2x")}),
             QStringLiteral("SPCODE 5: comorbidity factor must be positive.")},
            {"factor with a decimal comma", row({QStringLiteral("5"), QStringLiteral("1,2")}),
             QStringLiteral("SPCODE 5: comorbidity factor must be positive.")},
            {"deviation -100", row({QStringLiteral("5"), QString(), QStringLiteral("-100")}),
             QStringLiteral("SPCODE 5: pricing deviation must be above -100%.")},
            {"deviation 4%", row({QStringLiteral("5"), QString(), QStringLiteral("4%")}),
             QStringLiteral("SPCODE 5: pricing deviation must be above -100%.")},
        });
}

TEST_F(ProductFormTest, ANewProductShowsTheDefaultsAndNeedsAModelPointFile) {
    // No product keys are given, so each value checked below is what the form shows for an absent
    // key.
    writeBare({});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(field<QComboBox>(*dialog, "library")->currentText(), QString());
    EXPECT_EQ(field<QComboBox>(*dialog, "modelPoints")->currentText(), QString());
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "mortalityMultiplier")->value(), 1.0);
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "pricingDeviation")->value(), 0.0);
    EXPECT_EQ(summary(*dialog), QStringLiteral("No model point file selected."));
    EXPECT_EQ(table(*dialog)->rowCount(), 0);
    // With no model point file there are no SPCODEs to add, so the click must leave the table
    // empty.
    addSpCodes(*dialog);
    EXPECT_EQ(table(*dialog)->rowCount(), 0);
    // Applying is refused even though nothing was edited, because the missing path is checked on
    // every apply and not only after a change.
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog), QStringLiteral("Choose a model point file."));
}

TEST_F(ProductFormTest, SummarisesTheChosenModelPointFileAndAddsItsSpCodes) {
    const auto dialog = openForm(kTermLife);
    EXPECT_EQ(summary(*dialog),
              QStringLiteral("8 rows · 11 policies · face $2,095,000 · premium "
                             "$7,766/yr · attained ages 30–62 · SPCODEs 101, 102, 103"));
    EXPECT_EQ(itemTexts(field<QComboBox>(*dialog, "modelPoints")),
              (QStringList{QStringLiteral("data/modelpoints/term_life.csv"),
                           QStringLiteral("data/modelpoints/universal_life.rpt")}));

    // Written after the form has filled its list, so the path can only be typed. Code 12 comes
    // twice and before 7, so the expected "7, 12" proves both sorting and the removal of
    // duplicates.
    project_.write(QStringLiteral("data/modelpoints/codes.csv"),
                   "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n"
                   "12,A,30,1000,10\n7,B,40,2000,20\n12,C,50,3000,30\n");
    chooseModelPoints(*dialog, QStringLiteral("data/modelpoints/codes.csv"));
    EXPECT_TRUE(summary(*dialog).endsWith(QStringLiteral("SPCODEs 7, 12")))
        << summary(*dialog).toStdString();
    // A row '007' already names SPCODE 7; a row 'abc' counts as SPCODE 0 and is left alone.
    table(*dialog)->item(0, 0)->setText(QStringLiteral("007"));
    addRow(table(*dialog), {QStringLiteral("abc")});
    // The first click adds only 12, as 7 is already covered by 007. The second click finds both
    // codes present and must add nothing.
    addSpCodes(*dialog);
    addSpCodes(*dialog);
    EXPECT_EQ(
        rowTexts(table(*dialog)),
        (QList<QStringList>{{QStringLiteral("007"), QStringLiteral("1.15"), QStringLiteral("5")},
                            {QStringLiteral("abc"), QString(), QString()},
                            {QStringLiteral("12"), QString(), QString()}}));

    // A file that cannot be loaded is shown in red, its SPCODEs are gone, and the path still saves.
    chooseModelPoints(*dialog, QStringLiteral("data/modelpoints/gone.csv"));
    EXPECT_EQ(summary(*dialog),
              QStringLiteral("<span style='color:#c62828'>File not found: %1</span>")
                  .arg(QDir::toNativeSeparators(
                      project_.path(QStringLiteral("data/modelpoints/gone.csv")))));
    // The codes 7 and 12 of the previous file must not linger after the failed load, so the row
    // count stays as it is.
    const int before = table(*dialog)->rowCount();
    addSpCodes(*dialog);
    EXPECT_EQ(table(*dialog)->rowCount(), before);
    // Row 1 is the 'abc' row. Its SPCODE is not a whole number, so applyChanges would refuse the
    // form while it is there.
    table(*dialog)->removeRow(1);
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    EXPECT_EQ(project_.readJson(kTermLife).value(QStringLiteral("modelPoints")),
              QStringLiteral("data/modelpoints/gone.csv"));
}

TEST_F(ProductFormTest, StoredValuesAreShownInTheirOrderAndRange) {
    // The multiplier 80 lies above the field's range, and SPCODE 8 holds a string where an object
    // is expected. Both have to load without an error.
    writeBare({{QStringLiteral("modelPoints"), QStringLiteral("data/modelpoints/term_life.csv")},
               {QStringLiteral("library"), QStringLiteral("retired")},
               {QStringLiteral("mortalityMultiplier"), 80},
               {QStringLiteral("pricingDeviation"), 0.04},
               {QStringLiteral("spCodeDefaults"),
                QJsonObject{{QStringLiteral("10"),
                             QJsonObject{{QStringLiteral("pricingDeviation"), 0.025}}},
                            {QStringLiteral("9"),
                             QJsonObject{{QStringLiteral("mortalityMultiplier"), 1234567.0}}},
                            {QStringLiteral("8"), QStringLiteral("not an object")}}}});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(field<QComboBox>(*dialog, "library")->currentText(), QStringLiteral("retired"));
    // A spin box clamps to its range, so the stored 80 is shown as its maximum of 50.
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "mortalityMultiplier")->value(), 50.0);
    EXPECT_EQ(field<QDoubleSpinBox>(*dialog, "pricingDeviation")->value(), 4.0);
    // Rows follow the string order of the JSON keys, so 10 comes before 8 and 9. The fraction
    // 0.025 is shown as 2.5, and the entry that is not an object gives a row with blank values.
    EXPECT_EQ(
        rowTexts(table(*dialog)),
        (QList<QStringList>{{QStringLiteral("10"), QString(), QStringLiteral("2.5")},
                            {QStringLiteral("8"), QString(), QString()},
                            {QStringLiteral("9"), QStringLiteral("1.23457e+06"), QString()}}));
    // Two rows of one SPCODE: the later one wins.
    addRow(table(*dialog), {QStringLiteral("10"), QStringLiteral("2")});
    ASSERT_TRUE(dialog->applyChanges()) << shownError(*dialog).toStdString();
    const QJsonObject written = project_.readJson(kBare);
    // Applying writes the clamped value, so the 80 in the file is replaced by 50 although the user
    // never touched the field.
    EXPECT_EQ(written.value(QStringLiteral("mortalityMultiplier")), QJsonValue(50));
    EXPECT_EQ(written.value(QStringLiteral("library")), QStringLiteral("retired"));
    // The later row for 10 replaces the earlier one whole: factor 2 is saved and the deviation
    // 0.025 is gone, not merged in. The string under 8 becomes an empty object.
    EXPECT_EQ(written.value(QStringLiteral("spCodeDefaults")).toObject(),
              (QJsonObject{
                  {QStringLiteral("10"), QJsonObject{{QStringLiteral("mortalityMultiplier"), 2}}},
                  {QStringLiteral("8"), QJsonObject()},
                  // Shown with 6 digits, but a cell left as shown keeps the stored number.
                  {QStringLiteral("9"),
                   QJsonObject{{QStringLiteral("mortalityMultiplier"), 1234567.0}}}}));
}

// Cells are read and shown in the C locale whatever the user's locale.
TEST_F(ProductFormTest, CellNumbersUseTheCLocaleBothWays) {
    // A default-constructed QLocale copies the current default, so it has to be taken before the
    // switch to be of use for restoring.
    const QLocale before;
    // German writes 1.25 as 1,25. The switch comes before the form is built, so that both filling
    // and reading the cells run under it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto dialog = openForm(kTermLife);
    // Results are kept in locals and checked only after the locale is restored. A failing ASSERT
    // returns from the test at once and would leave the German default in place for the tests that
    // follow.
    const QList<QStringList> shown = rowTexts(table(*dialog));
    addRow(table(*dialog), {QStringLiteral("7"), QStringLiteral("1,25")});
    const bool refused = !dialog->applyChanges();
    const QString message = shownError(*dialog);
    // Row 1 is the row just added. Correcting it in the same dialog also shows that a refused
    // apply can be repeated.
    table(*dialog)->item(1, 1)->setText(QStringLiteral("1.25"));
    const bool applied = dialog->applyChanges();
    QLocale::setDefault(before);
    EXPECT_EQ(shown, (QList<QStringList>{
                         {QStringLiteral("102"), QStringLiteral("1.15"), QStringLiteral("5")}}));
    EXPECT_TRUE(refused);
    EXPECT_EQ(message, QStringLiteral("SPCODE 7: comorbidity factor must be positive."));
    ASSERT_TRUE(applied);
    EXPECT_EQ(project_.readJson(kTermLife)
                  .value(QStringLiteral("spCodeDefaults"))
                  .toObject()
                  .value(QStringLiteral("7")),
              QJsonValue(QJsonObject{{QStringLiteral("mortalityMultiplier"), 1.25}}));
}

} // namespace
} // namespace kivo::studio
