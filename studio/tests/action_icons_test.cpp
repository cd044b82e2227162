/*
 * Checks the action icons by rendering them and reading pixels back. A table of samples pairs
 * points of the design grid with expected colours; pixelAt maps each point to a rendered pixel,
 * and resolve turns the ink and window markers into palette colours just before the comparison.
 * Further tests cover the pixmap sizes, the reuse of an icon between requests and a value outside
 * the actions. The dark palette test needs a process of its own, because it depends on the palette
 * being set before any icon is requested.
 */
#include "studio/icons.h"

#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"
#include "studio/testing/screen_capture.h"

#include <QApplication>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using Action = kivo::studio::icons::Action;
namespace icons = kivo::studio::icons;

namespace {

class ActionIconsTest : public kivo::studio::test::StudioTest {};

constexpr QRgb kAmber = 0xfff9a825;
constexpr QRgb kGreen = 0xff2e7d32;
constexpr QRgb kBlue = 0xff1e88e5;
constexpr QRgb kTeal = 0xff00838f;
constexpr QRgb kRed = 0xffd32f2f;
constexpr QRgb kBrown = 0xff6d4c41;
constexpr QRgb kPurple = 0xff8e24aa;
constexpr QRgb kIndigo = 0xff3f51b5;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kTransparent = 0;
// Stand-ins for the palette colours, resolved when a sample is checked.
constexpr QRgb kInk = 1;
// Both markers have alpha 0, so neither can be confused with the opaque colours above; resolve
// must replace them before a comparison.
constexpr QRgb kWindow = 2;

// The factor is a percentage applied to the HSV value. Where that overflows, the excess comes off
// the saturation: kAmber's value of 249 times 1.3 passes 255, so it is capped and the amber turns
// paler.
QRgb lighter(QRgb colour, int factor) {
    return QColor(colour).lighter(factor).rgba();
}

// One pixel of an action icon, at a point of the 24 x 24 design grid; checked where a grid
// unit is at least two pixels, so the thinnest stroke covers the sampled pixel.
struct Sample {
    Action action;
    qreal x;
    qreal y;
    QRgb colour;
};

// Transparent entries check that a picture leaves a spot unpainted, such as the middle of Refresh
// at (12, 12).
const Sample kSamples[] = {
    {Action::NewProject, 6, 12, lighter(kAmber, 130)},
    {Action::NewProject, 18.5, 14.5, kGreen},
    {Action::NewProject, 18.5, 18.5, kWhite},
    {Action::NewProject, 1, 1, kTransparent},
    {Action::OpenProject, 6, 8, lighter(kAmber, 130)},
    {Action::OpenProject, 12, 15, kAmber},
    {Action::OpenProject, 2, 12, kInk},
    {Action::Save, 4.5, 10, kBlue},
    {Action::Save, 11, 5, kWhite},
    {Action::Save, 12, 16, kWhite},
    {Action::SaveAll, 20, 4, lighter(kBlue, 160)},
    {Action::SaveAll, 3.5, 12, kBlue},
    {Action::Refresh, 4, 12, kTeal},
    {Action::Refresh, 19, 8, kTeal},
    {Action::Refresh, 20, 12, kTransparent},
    {Action::Refresh, 12, 12, kTransparent},
    {Action::Validate, 7, 8, kGreen},
    {Action::Validate, 11, 15, kWhite},
    {Action::Validate, 2, 20, kTransparent},
    {Action::Find, 3, 9, kInk},
    {Action::Find, 9, 9, kTransparent},
    {Action::Find, 17, 17, kInk},
    {Action::Run, 10, 12, kGreen},
    {Action::Run, 22, 12, kTransparent},
    {Action::CancelRun, 12, 12, kRed},
    {Action::CancelRun, 3, 3, kTransparent},
    {Action::RunMonitor, 6.5, 14, kBlue},
    {Action::RunMonitor, 2, 10, kInk},
    {Action::RunMonitor, 12, 21, kInk},
    {Action::Settings, 12, 6, kInk},
    {Action::Settings, 12, 2, kInk},
    {Action::Settings, 12, 12, kWindow},
    {Action::EditProperties, 10, 14, kAmber},
    {Action::EditProperties, 4, 4, kTransparent},
    {Action::Summary, 5, 12, kBlue},
    {Action::Summary, 12, 15, kWhite},
    {Action::Summary, 12, 7.5, kWhite},
    {Action::Import, 3, 17, kInk},
    {Action::Import, 12, 8, kBlue},
    {Action::Import, 12, 17, kTransparent},
    {Action::NewProduct, 8, 14, lighter(kBlue, 150)},
    {Action::NewProduct, 18.5, 18.5, kWhite},
    {Action::NewTable, 6, 11, lighter(kBrown, 170)},
    {Action::NewTable, 6, 6, kBrown},
    {Action::NewTable, 18.5, 14.5, kGreen},
    {Action::NewMortalityTable, 6, 11, lighter(kPurple, 170)},
    {Action::NewMortalityTable, 12, 6, kPurple},
    {Action::NewScenario, 8, 6, lighter(kAmber, 185)},
    {Action::NewScenario, 7, 15, kRed},
    {Action::NewRunPlan, 8, 6, lighter(kRed, 185)},
    {Action::NewRunPlan, 10, 13.5, kRed},
    {Action::NewRunConfig, 7, 6, lighter(kPurple, 185)},
    {Action::NewRunConfig, 10, 11, kPurple},
    {Action::Table, 6, 11, lighter(kGreen, 170)},
    {Action::Table, 18.5, 14.5, kBlue},
    {Action::Chart, 3, 10, kInk},
    {Action::Chart, 10, 11, kBlue},
    {Action::Chart, 15, 4, kTransparent},
    {Action::EditJson, 8, 6, lighter(kIndigo, 185)},
    {Action::AddRow, 12, 12, kGreen},
    {Action::AddRow, 12, 6, kGreen},
    {Action::AddRow, 6, 6, kTransparent},
    {Action::RemoveRows, 12, 12, kRed},
    {Action::RemoveRows, 12, 6, kTransparent},
};

// The size is in logical pixels: 24 at ratio 2.0 asks for an image 48 pixels wide.
QImage pixmapOf(const QIcon& icon, int size, qreal ratio) {
    return icon.pixmap(QSize(size, size), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Reads the application palette on each call, so the expected ink follows the palette in force
// during the check; ordinary colours pass through unchanged.
QRgb resolve(QRgb colour) {
    const QPalette palette = QApplication::palette();
    if (colour == kInk)
        return palette.color(QPalette::WindowText).rgba();
    if (colour == kWindow)
        return palette.color(QPalette::Window).rgba();
    return colour;
}

// The pixel at a design-grid point of the icon at one size and ratio (transparent pixels are
// compared by alpha alone).
QRgb pixelAt(const QIcon& icon, int size, qreal ratio, qreal x, qreal y) {
    const QImage image = pixmapOf(icon, size, ratio);
    // Pixels per design unit: 24 at ratio 2.0 gives 2, so the point (18.5, 14.5) reads pixel (37,
    // 29). Coordinates must stay below 24 to fall inside the image.
    const qreal scale = size * ratio / 24.0;
    const QRgb pixel = image.pixel(int(x * scale), int(y * scale));
    return qAlpha(pixel) == 0 ? kTransparent : pixel;
}

TEST_F(ActionIconsTest, PicturesHaveTheirColoursAtSampledPoints) {
    for (const Sample& s : kSamples) {
        // These combinations give 2, 2 and 4 pixels per design unit, so none falls below the two
        // pixels that the samples need.
        for (const auto& [size, ratio] : {std::pair{24, 2.0}, {48, 1.0}, {48, 2.0}}) {
            {
                SCOPED_TRACE(testing::Message() << "action " << int(s.action) << " at (" << s.x
                                                << ", " << s.y << ") " << size << "@" << ratio);
                EXPECT_EQ(pixelAt(icons::action(s.action), size, ratio, s.x, s.y),
                          resolve(s.colour));
            }
        }
    }
}

TEST_F(ActionIconsTest, EveryActionHasTenPixmapsAndIsPaintedOnce) {
    // The sides 16, 20, 24, 32 and 48 together with their doubles; 32 and 48 appear twice because
    // they are also 2 x 16 and 2 x 24.
    const std::vector<int> tenSides = {16, 20, 24, 32, 32, 40, 48, 48, 64, 96};
    for (int value = 0; value < icons::kActionCount; ++value) {
        SCOPED_TRACE(value);
        const QIcon first = icons::action(Action(value));
        std::vector<int> sides;
        for (const QSize& size : first.availableSizes())
            sides.push_back(size.width());
        std::sort(sides.begin(), sides.end());
        EXPECT_EQ(sides, tenSides);
        // Equal cache keys show that the second request returned the same icon data instead of
        // painting it again.
        EXPECT_EQ(first.cacheKey(), icons::action(Action(value)).cacheKey());
        EXPECT_FALSE(kivo::studio::test::isBlank(pixmapOf(first, 48, 1)));
    }
}

TEST_F(ActionIconsTest, AValueOutsideTheActionsGivesTransparentPixmaps) {
    // The samples above name 25 different actions, which fill 0 to 24 when numbered from zero. An
    // action added with the value 25 would make this test look at a real picture.
    const QIcon icon = icons::action(Action(25));
    EXPECT_EQ(icon.availableSizes().size(), 10);
    EXPECT_EQ(icon.cacheKey(), icons::action(Action(25)).cacheKey());
    const QImage image = pixmapOf(icon, 48, 2);
    EXPECT_TRUE(kivo::studio::test::isBlank(image));
    // isBlank also accepts an image filled with one solid colour, so the alpha of a pixel is
    // checked as well.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
}

// Painted in a fresh process, so the palette below is the one in force at the first request.
void expectDarkPaletteInk() {
    QPalette dark;
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    const QIcon find = icons::action(Action::Find);
    const QIcon gear = icons::action(Action::Settings);
    const QIcon run = icons::action(Action::Run);
    // Ink and window colour must follow the dark palette, while the green of Run must stay the
    // same under it.
    const bool ok = pixelAt(find, 48, 1, 3, 9) == 0xffeeeeee &&
                    pixelAt(gear, 48, 1, 12, 6) == 0xffeeeeee &&
                    pixelAt(gear, 48, 1, 12, 12) == 0xff202020 &&
                    pixelAt(run, 48, 1, 10, 12) == kGreen;
    // The exit code is what carries the result to the parent process, which expects 0.
    std::exit(ok ? 0 : 1);
}

TEST_F(ActionIconsTest, DarkPaletteInForceAtTheFirstRequestGivesLightInk) {
    // The threadsafe style starts the test program anew for the child instead of only forking it,
    // so icons painted by earlier tests are not carried over into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expectDarkPaletteInk(), testing::ExitedWithCode(0), "");
}

} // namespace
