/*
 * Drives the mortality table form as a user would: a definition is written into the test project,
 * the form is opened on it, fields are read or set, and applyChanges() either refuses or writes
 * the file, which is then read back. The file must be written before the form is opened, because
 * the fields are filled from it. The tests cover a full definition, one without keys, one with
 * values the form does not offer, and the line that describes the payload.
 */
#include "studio/panels/forms/mortality_table_form.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

const QString kTable = QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json");
const QString kBare = QStringLiteral("assumptions/mortality/Bare.table.json");

class MortalityTableFormTest : public test::FormFixture {
protected:
    void writeBare(const QJsonObject& keys) {
        writeDefinition(kBare, "mortalityTable", QStringLiteral("Bare"), keys);
    }
    // Gives the label on screen, not the stored word: "Select and ultimate" here is
    // "selectUltimate" in the file.
    static QString combo(const ObjectFormDialog& dialog, const char* name) {
        return field<QComboBox>(dialog, name)->currentText();
    }
    static QString information(const ObjectFormDialog& dialog) {
        return field<QLabel>(dialog, "payloadInformation")->text();
    }
};

TEST_F(MortalityTableFormTest, WritesTheBasisAndKeepsEveryOtherKey) {
    // The table is read first and extended, so that its own keys stay. The two added keys are not
    // touched through a field below and must still be in the written file.
    QJsonObject table = project_.readJson(kTable);
    table.insert(QStringLiteral("sources"), QJsonArray{QStringLiteral("SOA")});
    table.insert(QStringLiteral("notes"), QStringLiteral("imported"));
    project_.writeJson(kTable, table);

    const auto dialog = openForm(kTable);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Basis"));
    EXPECT_EQ(combo(*dialog, "structure"), QStringLiteral("Select and ultimate"));
    EXPECT_EQ(field<QSpinBox>(*dialog, "selectPeriodYears")->value(), 5);
    EXPECT_EQ(information(*dialog),
              QStringLiteral("1,200 rates · columns: sex, smoker, issueAge, duration, q"));

    // Index 1 is the second choice of each list. On writing it becomes "ultimate" for the
    // structure, "ANB" for the age basis and "decimal" for the rate unit.
    field<QComboBox>(*dialog, "structure")->setCurrentIndex(1);
    // Zero is a valid period and must be written as the number 0, not left out.
    field<QSpinBox>(*dialog, "selectPeriodYears")->setValue(0);
    field<QComboBox>(*dialog, "ageBasis")->setCurrentIndex(1);
    field<QComboBox>(*dialog, "rateUnit")->setCurrentIndex(1);
    // Blanks at both ends are dropped on writing, inner ones stay: " M " is stored as "M" and
    // "Table B " as "Table B". The line edits below follow the same rule.
    field<QComboBox>(*dialog, "sex")->setCurrentText(QStringLiteral(" M "));
    field<QComboBox>(*dialog, "smoker")->setCurrentText(QStringLiteral("composite"));
    field<QComboBox>(*dialog, "riskClass")->setCurrentText(QStringLiteral("Table B "));
    field<QLineEdit>(*dialog, "sourceReference")->setText(QStringLiteral(" SOA 2017 CSO "));
    field<QLineEdit>(*dialog, "payload")->setText(QStringLiteral(" rates/q.csv "));
    ASSERT_TRUE(dialog->applyChanges());
    // The whole file is compared, so a lost key, an extra key or a number turned into text fails
    // the test as surely as a wrong value.
    EXPECT_EQ(fileText(kTable), jsonText(R"({
        "ageBasis": "ANB",
        "description": "Illustrative select and ultimate table: Makeham ultimate rates with a five-year select period, by sex and smoker status.",
        "indices": [
            {"name": "issueAge", "type": "integer"},
            {"name": "duration", "type": "integer"}
        ],
        "kind": "mortalityTable",
        "name": "SelectUltimate2024",
        "notes": "imported",
        "payload": "rates/q.csv",
        "rateUnit": "decimal",
        "riskClass": "Table B",
        "schemaVersion": 1,
        "selectPeriodYears": 0,
        "sex": "M",
        "smoker": "composite",
        "sourceReference": "SOA 2017 CSO",
        "sources": ["SOA"],
        "structure": "ultimate",
        "valueColumns": ["q"]
    })"));
}

TEST_F(MortalityTableFormTest, ADefinitionWithoutKeysShowsTheDefaultsAndNeedsAPayload) {
    writeBare({});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(combo(*dialog, "structure"), QStringLiteral("Select and ultimate"));
    EXPECT_EQ(field<QSpinBox>(*dialog, "selectPeriodYears")->value(), 25);
    EXPECT_EQ(field<QSpinBox>(*dialog, "selectPeriodYears")->suffix(), QStringLiteral(" years"));
    EXPECT_EQ(combo(*dialog, "ageBasis"), QStringLiteral("Age last birthday (ALB)"));
    EXPECT_EQ(combo(*dialog, "rateUnit"), QStringLiteral("Per 1,000"));
    for (const char* name : {"sex", "smoker", "riskClass"}) {
        EXPECT_EQ(combo(*dialog, name), QString()) << name;
        // An index of -1 would give an empty text too. Index 0 shows that the blank is an entry of
        // the list and is the selected one.
        EXPECT_EQ(field<QComboBox>(*dialog, name)->currentIndex(), 0) << name;
    }
    EXPECT_EQ(field<QLineEdit>(*dialog, "sourceReference")->text(), QString());
    // The empty payload resolves to the definition's own folder, which is no file.
    EXPECT_TRUE(information(*dialog).startsWith(QStringLiteral("<span style='color:#c62828'>")));

    // The only check, with the file untouched.
    const std::string before = fileText(kBare);
    // A payload of blanks alone counts as none, so both texts must give the same error. The dialog
    // stays usable after each refusal, and the same one is accepted further down.
    for (const char* payload : {"", "   "}) {
        field<QLineEdit>(*dialog, "payload")->setText(QString::fromLatin1(payload));
        EXPECT_FALSE(dialog->applyChanges());
        EXPECT_EQ(shownError(*dialog), QStringLiteral("A payload file is required."));
        EXPECT_EQ(fileText(kBare), before);
    }
    // A name is enough to pass the check; this test does not write a Bare.csv first.
    field<QLineEdit>(*dialog, "payload")->setText(QStringLiteral("Bare.csv"));
    ASSERT_TRUE(dialog->applyChanges());
    const QJsonObject written = project_.readJson(kBare);
    // Saving writes the defaults that were on show, even for keys the file did not have and fields
    // nobody touched.
    EXPECT_EQ(written.value(QStringLiteral("selectPeriodYears")), QJsonValue(25));
    EXPECT_EQ(written.value(QStringLiteral("structure")),
              QJsonValue(QStringLiteral("selectUltimate")));
    // The blank choice is stored as an empty string. A key left out would read back as an
    // undefined QJsonValue, which is not equal to it.
    EXPECT_EQ(written.value(QStringLiteral("sex")), QJsonValue(QString()));
}

TEST_F(MortalityTableFormTest, StoredValuesOutsideTheChoicesAreShownAsTheFormCan) {
    // "Ultimate" differs from the stored word "ultimate" only in its capital, which is enough for
    // it not to be recognised, so the first choice is shown. "decimal" is a known value, for
    // contrast.
    writeBare({{QStringLiteral("structure"), QStringLiteral("Ultimate")},
               {QStringLiteral("rateUnit"), QStringLiteral("decimal")},
               {QStringLiteral("sex"), QStringLiteral("mixed")},
               {QStringLiteral("selectPeriodYears"), 80},
               {QStringLiteral("payload"), QStringLiteral("Bare.csv")}});
    const auto dialog = openForm(kBare);
    EXPECT_EQ(combo(*dialog, "structure"), QStringLiteral("Select and ultimate"));
    EXPECT_EQ(combo(*dialog, "rateUnit"), QStringLiteral("Decimal"));
    // Unlike the structure, the sex may hold a text of its own, so "mixed" is shown and saved
    // unchanged.
    EXPECT_EQ(combo(*dialog, "sex"), QStringLiteral("mixed"));
    // A QSpinBox moves a value outside its range to the nearest bound: 80 becomes 50.
    EXPECT_EQ(field<QSpinBox>(*dialog, "selectPeriodYears")->value(), 50);
    // Nothing was edited, yet saving stores what the fields show. The file's "Ultimate" becomes
    // "selectUltimate" and its 80 becomes 50.
    ASSERT_TRUE(dialog->applyChanges());
    const QJsonObject written = project_.readJson(kBare);
    EXPECT_EQ(written.value(QStringLiteral("structure")),
              QJsonValue(QStringLiteral("selectUltimate")));
    EXPECT_EQ(written.value(QStringLiteral("sex")), QJsonValue(QStringLiteral("mixed")));
    EXPECT_EQ(written.value(QStringLiteral("selectPeriodYears")), QJsonValue(50));
}

TEST_F(MortalityTableFormTest, InformationLineCountsTheRatesOfThePayloadBesideTheDefinition) {
    QByteArray rates = "issueAge,duration,q\n";
    // Ages run from 20 to 79 and the duration grows by one every 60 rows: row 61 is age 21,
    // duration 2, and the last, row 1233, is age 53, duration 21. The header is not counted, and a
    // count above 999 brings in the thousands separator.
    for (int row = 0; row < 1234; ++row)
        rates +=
            QByteArray::number(row % 60 + 20) + "," + QByteArray::number(row / 60 + 1) + ",0.5\n";
    project_.write(QStringLiteral("assumptions/mortality/Bare.csv"), rates);
    // A file of that name at the project root is not the payload.
    project_.write(QStringLiteral("Bare.csv"), "x\n1\n");
    writeBare({{QStringLiteral("payload"), QStringLiteral("Bare.csv")}});
    EXPECT_EQ(information(*openForm(kBare)),
              QStringLiteral("1,234 rates · columns: issueAge, duration, q"));

    // The message names the full path beside the definition, not the bare file name from the key.
    // It sits inside markup, so the path has to be escaped.
    const QString missing = project_.path(QStringLiteral("assumptions/mortality/Gone.csv"));
    writeBare({{QStringLiteral("payload"), QStringLiteral("Gone.csv")}});
    EXPECT_EQ(information(*openForm(kBare)),
              QStringLiteral("<span style='color:#c62828'>File not found: %1</span>")
                  .arg(QDir::toNativeSeparators(missing).toHtmlEscaped()));

    project_.write(QStringLiteral("assumptions/mortality/Bad.csv"), "a,b\n\"open,1\n");
    writeBare({{QStringLiteral("payload"), QStringLiteral("Bad.csv")}});
    EXPECT_EQ(
        information(*openForm(kBare)),
        QStringLiteral("<span style='color:#c62828'>Line 2: quoted field is never closed.</span>"));
}

} // namespace
} // namespace kivo::studio
