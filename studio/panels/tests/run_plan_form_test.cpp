/*
 * Opens the run plan form on plans in the fixture's project, ticks or unticks entries, and reads
 * the file back to see what applyChanges wrote or left alone. Each check list joins two sources:
 * the objects the project knows, and the names stored in the plan that match none of them, which
 * come last and in red. Rows are addressed by number, so the tests depend on that order.
 */
#include "studio/panels/forms/run_plan_form.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QColor>
#include <QJsonArray>
#include <QListWidget>
#include <QTabWidget>

#include <functional>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

const QString kPlan = QStringLiteral("runs/QuarterlyValuation.runplan.json");
// This must equal the colour the form draws with, since the tests recognise a missing object by
// nothing else.
const QColor kMissing(QStringLiteral("#c62828"));

class RunPlanFormTest : public test::FormFixture {
protected:
    // One row of a check list. Comparing whole lists of these checks order, ticks and colour in
    // one go.
    struct Item {
        QString text;
        bool checked;
        bool missing; // drawn in red: no such object in the project
        bool operator==(const Item&) const = default;
    };
    static QList<Item> items(const ObjectFormDialog& dialog, const char* list) {
        QList<Item> result;
        const auto* widget = field<QListWidget>(dialog, list);
        for (int row = 0; row < widget->count(); ++row) {
            const QListWidgetItem* item = widget->item(row);
            // Anything but a full tick counts as unchecked, and any colour but the one above
            // counts as an object that exists.
            result.append({item->text(), item->checkState() == Qt::Checked,
                           item->foreground().color() == kMissing});
        }
        return result;
    }
    // The row is the position in the list as shown and must exist, because item() returns null
    // outside the list.
    static void check(const ObjectFormDialog& dialog, const char* list, int row, bool checked) {
        field<QListWidget>(dialog, list)
            ->item(row)
            ->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
};

TEST_F(RunPlanFormTest, ListsTheProjectsObjectsAsTabsOfCheckLists) {
    const auto dialog = openForm(kPlan);
    const auto* tabs = dialog->findChild<QTabWidget*>();
    // Stops the test on a wrong count, before tabs are read by their index.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Products"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Scenarios"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Roll-ups"));
    EXPECT_EQ(items(*dialog, "productsList"),
              (QList<Item>{{QStringLiteral("TermLife"), true, false},
                           {QStringLiteral("UniversalLife"), true, false}}));
    EXPECT_EQ(items(*dialog, "rollupsList"), QList<Item>());
    // Without this flag an entry may show its box, but the user can't change it.
    EXPECT_TRUE(field<QListWidget>(*dialog, "productsList")->item(0)->flags() &
                Qt::ItemIsUserCheckable);
}

TEST_F(RunPlanFormTest, WritesTheCheckedNamesAndKeepsEveryOtherKey) {
    QJsonObject plan = project_.readJson(kPlan);
    // A key the form has no field for, added to see that saving carries it over.
    plan.insert(QStringLiteral("owner"),
                QJsonObject{{QStringLiteral("team"), QStringLiteral("val")}});
    // Stored against the list order and without EquityBootstrap, so the result shows whether the
    // order comes from the list or from the file.
    plan.insert(QStringLiteral("scenarios"),
                QJsonArray{QStringLiteral("PandemicPaths"), QStringLiteral("Baseline")});
    project_.writeJson(kPlan, plan);

    const auto dialog = openForm(kPlan);
    // Product row 0 is TermLife and scenario row 1 is EquityBootstrap. That leaves one product and
    // all three scenarios ticked.
    check(*dialog, "productsList", 0, false);
    check(*dialog, "scenariosList", 1, true);
    ASSERT_TRUE(dialog->applyChanges());
    // The arrays follow the list order, not the order the file had.
    EXPECT_EQ(fileText(kPlan), jsonText(R"({
        "description": "Both products under the three scenarios.",
        "kind": "runPlan",
        "name": "QuarterlyValuation",
        "owner": {"team": "val"},
        "products": ["UniversalLife"],
        "rollups": [],
        "runNumbers": [1],
        "scenarios": ["Baseline", "EquityBootstrap", "PandemicPaths"],
        "schemaVersion": 1
    })"));
}

TEST_F(RunPlanFormTest, RefusesAPlanWithoutAProductOrAScenario) {
    // Goes through all the rows the list has, so it doesn't depend on how many objects the project
    // holds.
    const auto uncheckAll = [](const ObjectFormDialog& d, const char* list) {
        for (int row = 0; row < field<QListWidget>(d, list)->count(); ++row)
            check(d, list, row, false);
    };
    expectRefusals(
        kPlan,
        {
            {"no product", [&](const ObjectFormDialog& d) { uncheckAll(d, "productsList"); },
             QStringLiteral("Select at least one product.")},
            {"no scenario", [&](const ObjectFormDialog& d) { uncheckAll(d, "scenariosList"); },
             QStringLiteral("Select at least one scenario.")},
            {"neither",
             [&](const ObjectFormDialog& d) {
                 // The scenarios are cleared first, yet the message is about products: the order
                 // of the checks in the form decides, not the order of the clicks.
                 uncheckAll(d, "scenariosList");
                 uncheckAll(d, "productsList");
             },
             QStringLiteral("Select at least one product.")},
        });

    // A plan without any of the keys opens with nothing checked.
    writeDefinition(QStringLiteral("runs/Bare.runplan.json"), "runPlan", QStringLiteral("Bare"),
                    {});
    // Taken before the form opens. A refused change must leave the file with exactly this text.
    const std::string before = fileText(QStringLiteral("runs/Bare.runplan.json"));
    const auto dialog = openForm(QStringLiteral("runs/Bare.runplan.json"));
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog), QStringLiteral("Select at least one product."));
    // With a product ticked the refusal moves on to the scenarios, which shows that only one
    // problem is reported at a time.
    check(*dialog, "productsList", 1, true);
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(shownError(*dialog), QStringLiteral("Select at least one scenario."));
    EXPECT_EQ(fileText(QStringLiteral("runs/Bare.runplan.json")), before);
}

TEST_F(RunPlanFormTest, StoredNamesWithoutAnObjectAreListedLastInRed) {
    QJsonObject plan = project_.readJson(kPlan);
    // "Retired" is stored twice but expected once in the list. The names without an object follow
    // the known ones in their stored order, here Retired and then termlife.
    plan.insert(QStringLiteral("products"),
                QJsonArray{QStringLiteral("Retired"), QStringLiteral("termlife"),
                           QStringLiteral("Retired"), QStringLiteral("UniversalLife")});
    // The number 7 is no name. It shows up as an empty entry that is ticked and red, so the user
    // can see and remove it.
    plan.insert(QStringLiteral("scenarios"), QJsonArray{QStringLiteral("Baseline"), 7});
    plan.insert(QStringLiteral("rollups"), QJsonArray{QStringLiteral("ByRegion")});
    project_.writeJson(kPlan, plan);

    const auto dialog = openForm(kPlan);
    // A name differing only in case is another name.
    EXPECT_EQ(items(*dialog, "productsList"),
              (QList<Item>{{QStringLiteral("TermLife"), false, false},
                           {QStringLiteral("UniversalLife"), true, false},
                           {QStringLiteral("Retired"), true, true},
                           {QStringLiteral("termlife"), true, true}}));
    // An element that is no string is an empty name.
    EXPECT_EQ(items(*dialog, "scenariosList"),
              (QList<Item>{{QStringLiteral("Baseline"), true, false},
                           {QStringLiteral("EquityBootstrap"), false, false},
                           {QStringLiteral("PandemicPaths"), false, false},
                           {QString(), true, true}}));
    EXPECT_EQ(items(*dialog, "rollupsList"),
              (QList<Item>{{QStringLiteral("ByRegion"), true, true}}));

    // Row 3 is termlife. "Retired" stays ticked, so saving has to keep it although the project has
    // no such object.
    check(*dialog, "productsList", 3, false);
    check(*dialog, "rollupsList", 0, false);
    ASSERT_TRUE(dialog->applyChanges());
    const QJsonObject written = project_.readJson(kPlan);
    // Written in list order: UniversalLife was last in the file but comes first here, and the
    // second "Retired" is gone.
    EXPECT_EQ(written.value(QStringLiteral("products")).toArray(),
              (QJsonArray{QStringLiteral("UniversalLife"), QStringLiteral("Retired")}));
    // Left ticked, the element that was 7 is written back as an empty string and not as a number.
    EXPECT_EQ(written.value(QStringLiteral("scenarios")).toArray(),
              (QJsonArray{QStringLiteral("Baseline"), QString()}));
    EXPECT_EQ(written.value(QStringLiteral("rollups")).toArray(), QJsonArray());
}

TEST_F(RunPlanFormTest, BeforeTheFirstScanOnlyTheStoredNamesAreListed) {
    // A second session on the same folder, apart from the one the fixture uses. It is opened but
    // not scanned, so it knows no objects yet.
    ProjectSession unscanned;
    // open() answers with a text that is empty on success.
    ASSERT_TRUE(unscanned.open(project_.root()).isEmpty());
    // The parent is null, so no Qt object will delete the dialog and the unique_ptr has to own it.
    std::unique_ptr<ObjectFormDialog> dialog(
        ObjectFormDialog::create(project_.path(kPlan), ObjectKind::RunPlan, &unscanned, nullptr));
    ASSERT_NE(dialog, nullptr);
    // Both products exist on disk, yet they are red here because the session has found no objects.
    // Their ticks come from the plan alone and are kept.
    EXPECT_EQ(items(*dialog, "productsList"),
              (QList<Item>{{QStringLiteral("TermLife"), true, true},
                           {QStringLiteral("UniversalLife"), true, true}}));
}

} // namespace
} // namespace kivo::studio
