// Every tab of every object form, filled from the fixture project, and a testing point added to
// a run configuration made from scratch.
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/panels/tests/support/form_fixture.h"
#include "studio/testing/screen_capture.h"

#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// Pictures of forms opened through the fixture's openForm, which takes a path relative to the
// project. A failed ASSERT_ leaves only the function it stands in, so shootTabs returns void and
// is the last statement of each test that calls it.
class FormsScreens : public test::FormFixture {
protected:
    // Shows each tab in turn as <prefix>-<suffix>, the suffixes in tab order.
    void shootTabs(const QString& relativePath, const char* prefix, const QStringList& suffixes) {
        const auto dialog = openForm(relativePath);
        ASSERT_NE(dialog, nullptr);
        auto* tabs = dialog->findChild<QTabWidget*>();
        // Checked before the loop because suffixes.at(tab) needs an entry for each tab. A form
        // that gains or loses a tab stops here until its list of suffixes is brought into step.
        ASSERT_EQ(tabs->count(), suffixes.size());
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            // A picture that can't be written fails the test but lets the remaining tabs be drawn.
            // For the run plan form, tab 1 gives the name run-plan-form-scenarios.
            EXPECT_TRUE(test::writeScreen(test::renderWidget(*dialog, {760, 600}),
                                          QString::fromLatin1(prefix) + u'-' + suffixes.at(tab)));
        }
    }
};

TEST_F(FormsScreens, RunConfigForm) {
    shootTabs(QStringLiteral("runs/Standard.runconfig.json"), "run-config-form",
              {QStringLiteral("parameters"), QStringLiteral("testing-points"),
               QStringLiteral("results"), QStringLiteral("runtime"),
               QStringLiteral("documentation")});
}

TEST_F(FormsScreens, RunConfigFormNewTestingPoint) {
    const QString file = QStringLiteral("runs/Scratch.runconfig.json");
    // The definition has to be on disk before openForm is given the same relative path.
    writeDefinition(file, "runConfig", QStringLiteral("Scratch"), {});
    const auto dialog = openForm(file);
    ASSERT_NE(dialog, nullptr);
    // Index 1 is the testing points tab, as in the suffix list of RunConfigForm; if the tabs are
    // reordered, both have to change.
    dialog->findChild<QTabWidget*>()->setCurrentIndex(1);
    // The button is looked up by its object name, so renaming it in the form breaks this test.
    // click() emits its signal before returning.
    dialog->findChild<QToolButton*>(QStringLiteral("addRowButton"))->click();
    EXPECT_TRUE(test::writeScreen(test::renderWidget(*dialog, {760, 600}),
                                  QStringLiteral("run-config-form-new-testing-point")));
}

TEST_F(FormsScreens, RunPlanForm) {
    shootTabs(QStringLiteral("runs/QuarterlyValuation.runplan.json"), "run-plan-form",
              {QStringLiteral("products"), QStringLiteral("scenarios"), QStringLiteral("rollups"),
               QStringLiteral("documentation")});
}

TEST_F(FormsScreens, MortalityTableForm) {
    shootTabs(QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json"),
              "mortality-table-form", {QStringLiteral("basis"), QStringLiteral("documentation")});
}

TEST_F(FormsScreens, ScenarioForm) {
    shootTabs(
        QStringLiteral("scenarios/EquityBootstrap.scenario.json"), "scenario-form",
        {QStringLiteral("economic"), QStringLiteral("mortality"), QStringLiteral("documentation")});
}

TEST_F(FormsScreens, ProductForm) {
    shootTabs(QStringLiteral("model/products/TermLife.product.json"), "product-form",
              {QStringLiteral("general"), QStringLiteral("spcode-defaults"),
               QStringLiteral("documentation")});
}

} // namespace
} // namespace kivo::studio
