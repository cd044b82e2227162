// Sheets of the painted icons: every kind badge and the application badge, and the 25 action
// icons, each at every size, at ratio 1 and (at full resolution) at ratio 2.
#include "studio/icons.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"
#include "studio/testing/screen_capture.h"

#include "core/object_kind.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

namespace icons = kivo::studio::icons;

namespace {

class IconScreens : public kivo::studio::test::StudioTest {};

// The largest size, 48, also fixes the row height in sheet(), where it is written out as a number.
constexpr int kSizes[] = {16, 20, 24, 32, 48};
constexpr int kLabelWidth = 170;
constexpr int kGap = 8;

struct Row {
    QString label;
    QIcon icon;
};

// One row per icon: its label, then each size at ratio 1, then each size at ratio 2.
QImage sheet(const QList<Row>& rows) {
    int width = kLabelWidth;
    // Each size takes its own width at ratio 1 and twice that at ratio 2, with a gap after each.
    // The sizes add up to 140, so the sheet is 170 + 3 * 140 + 5 * 16 = 670 pixels wide.
    for (const int size : kSizes)
        width += 3 * size + 2 * kGap;
    // Room for the tallest pixmap, 48 at ratio 2 or 96 pixels, and a gap: 104 pixels a row.
    const int rowHeight = 2 * 48 + kGap;
    QImage image(width, rows.size() * rowHeight + kGap, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so the whole sheet is filled before anything is
    // painted.
    image.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setPen(QApplication::palette().color(QPalette::WindowText));
    int y = kGap;
    for (const Row& row : rows) {
        painter.drawText(QRect(kGap, y, kLabelWidth - kGap, rowHeight - kGap),
                         Qt::AlignVCenter | Qt::AlignLeft, row.label);
        int x = kLabelWidth;
        for (const qreal ratio : {1.0, 2.0}) {
            for (const int size : kSizes) {
                QPixmap pixmap = row.icon.pixmap(QSize(size, size), ratio);
                // With its ratio left at 2, a 96-pixel pixmap would be painted 48 pixels wide. At
                // ratio 1 each of its pixels lands on one pixel of the sheet.
                pixmap.setDevicePixelRatio(1);
                // Centres the pixmap in the row without its gap: one of 16 pixels starts (104 - 8
                // - 16) / 2 = 40 pixels below y.
                painter.drawPixmap(x, y + (rowHeight - kGap - pixmap.height()) / 2, pixmap);
                // Advances by the nominal size, not the pixmap's width, so the columns line up
                // even if an icon returns a smaller pixmap.
                x += int(size * ratio) + kGap;
            }
        }
        y += rowHeight;
    }
    return image;
}

TEST_F(IconScreens, KindBadges) {
    QList<Row> rows;
    // Relies on the kinds being numbered from 0 without holes, so that a new kind gets its row
    // without a change here.
    for (int kind = 0; kind < kivo::kObjectKindCount; ++kind) {
        const auto k = kivo::ObjectKind(kind);
        rows.append({kivo::displayName(k), icons::forKind(k)});
    }
    rows.append({QStringLiteral("Application"), icons::application()});
    // This label stands for three rows; the warning and info badges follow with empty labels.
    rows.append({QStringLiteral("Error / Warning / Info"), icons::error()});
    rows.append({QString(), icons::warning()});
    rows.append({QString(), icons::info()});
    EXPECT_TRUE(kivo::studio::test::writeScreen(sheet(rows), "icons-kinds"));
}

TEST_F(IconScreens, ActionIcons) {
    const char* names[] = {"New Project",
                           "Open Project",
                           "Save",
                           "Save All",
                           "Refresh",
                           "Validate",
                           "Find",
                           "Run",
                           "Cancel Run",
                           "Run Monitor",
                           "Settings",
                           "Edit Properties",
                           "Summary",
                           "Import",
                           "New Product",
                           "New Table",
                           "New Mortality Table",
                           "New Scenario",
                           "New Run Plan",
                           "New Run Config",
                           "Table",
                           "Chart",
                           "Edit JSON",
                           "Add Row",
                           "Remove Rows"};
    // The names are looked up by action number, so a missing or extra one stops the build. Only
    // the count is checked: the order has to follow icons::Action by hand.
    static_assert(std::size(names) == icons::kActionCount);
    QList<Row> rows;
    for (int value = 0; value < icons::kActionCount; ++value)
        rows.append(
            {QString::number(value) + QStringLiteral("  ") + QString::fromUtf8(names[value]),
             icons::action(icons::Action(value))});
    EXPECT_TRUE(kivo::studio::test::writeScreen(sheet(rows), "icons-actions"));
}

} // namespace
