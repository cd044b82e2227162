/*
 * Compares the icons of a KindIconProvider with those of icons::forKind or of a plain
 * QFileIconProvider, as rendered 16-pixel images. A table of project-relative paths decides which
 * of the two is expected. The same provider then loses its root and must answer with desktop icons
 * again, so that step has to follow the table.
 */
#include "studio/panels/explorer/kind_icon_provider.h"

#include "studio/icons.h"
#include "studio/panels/tests/support/explorer_project.h"
#include "studio/testing/isolated_settings.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class KindIconProviderTest : public test::StudioTest {
protected:
    // QIcon has no equality operator, so two icons are compared through the pixels they draw.
    static QImage picture(const QIcon& icon) { return icon.pixmap(16).toImage(); }
};

TEST_F(KindIconProviderTest, KnownKindsInsideTheProjectGetTheirBadge) {
    test::ExplorerProject project;
    // It has a product's file name but lies one level above the root, so only its place can deny
    // it the badge.
    project.write("../Outside.product.json");
    KindIconProvider provider;
    provider.setProjectRoot(project.root());
    const QFileIconProvider plain;
    struct Case {
        const char* path; // project-relative; ".." leads out of the project
        ObjectKind badge; // Unknown: the desktop's own icon
    };
    const Case cases[] = {
        {"model/products/TermLife.product.json", ObjectKind::Product},
        {"kivo.project.json", ObjectKind::Project},
        {"model/libraries/core", ObjectKind::Library},
        {"results/20260101-000000-ab12", ObjectKind::RunResults},
        {"assumptions/mortality/qx.csv", ObjectKind::DataFile},
        {"docs", ObjectKind::Unknown},
        {".gitignore", ObjectKind::Unknown},
        {"../Outside.product.json", ObjectKind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QFileInfo info(project.path(c.path));
        ASSERT_TRUE(info.exists());
        const QIcon expected =
            c.badge == ObjectKind::Unknown ? plain.icon(info) : icons::forKind(c.badge);
        EXPECT_EQ(picture(provider.icon(info)), picture(expected));
    }

    // With an empty root, the path that had the product badge in the table gets the desktop's
    // icon.
    provider.setProjectRoot(QString());
    const QFileInfo product(project.path("model/products/TermLife.product.json"));
    EXPECT_EQ(picture(provider.icon(product)), picture(plain.icon(product)));
    EXPECT_EQ(picture(provider.icon(QAbstractFileIconProvider::Folder)),
              picture(plain.icon(QAbstractFileIconProvider::Folder)));
}

} // namespace
} // namespace kivo::studio
