// The name prompt of the SOA mortality import, for a published table and for one whose name
// runs to 10,000 characters.
#include "core/xtbml_table.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/screen_capture.h"
#include "studio/window/mortality_name_prompt.h"

#include <QInputDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class ImportScreens : public test::StudioTest {
protected:
    // Returns an AssertionResult so that the caller's EXPECT_TRUE prints the reason. The two
    // pictures differ only in the table's name.
    static ::testing::AssertionResult shootPrompt(const QString& tableName, const char* name) {
        XtbmlTable table;
        table.tableIdentity = 38;
        table.name = tableName;
        table.sex = QStringLiteral("F");
        table.smoker = QStringLiteral("N");
        table.ageBasis = QStringLiteral("ANB");
        QInputDialog prompt;
        setUpMortalityNamePrompt(&prompt, {table});
        prompt.show();
        // The prompt is grabbed from the screen state it reached by itself, so it must be exposed
        // first.
        if (!QTest::qWaitForWindowExposed(&prompt))
            return ::testing::AssertionFailure() << name << " was never shown";
        // grab() keeps the size the prompt chose, with no fixed size imposed, so the picture shows
        // how a long name affects its layout.
        return test::writeScreen(prompt.grab().toImage(), QString::fromLatin1(name));
    }
};

TEST_F(ImportScreens, MortalityNamePrompt) {
    EXPECT_TRUE(shootPrompt(QStringLiteral("1980 CSO - Female Nonsmoker, ANB"), "import-prompt"));
    EXPECT_TRUE(shootPrompt(QString(10000, u'N'), "import-prompt-huge-name"));
}

} // namespace
} // namespace kivo::studio
