// Secondary text: quieter than the palette's text, never below a contrast of 4.5:1.
#include "studio/secondary_text.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

constexpr double kReadable = 4.5;

// The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance. Black and white therefore
// give 1.05 / 0.05 = 21 in either order, and a colour on itself gives 1.
TEST(SecondaryTextTest, ContrastRatiosOfKnownPairs) {
    const struct {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
        // The greys either side of 4.5:1 on white.
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        // What the faint subtitles had: the Fusion palette's Mid on its Window.
        {QColor(0xbe, 0xbe, 0xbe), QColor(0xef, 0xef, 0xef), 1.62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.name().toStdString() + " on " + c.b.name().toStdString());
        // The tolerance is small enough to keep the two greys on their own sides of the limit:
        // 4.48 can pass as 4.49 at most, 4.54 as 4.53 at least.
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
    }
}

TEST(SecondaryTextTest, IsQuieterThanTheTextYetReadableOnWindowAndBase) {
    const struct {
        const char* name;
        QColor text, window, base;
    } palettes[] = {
        {"light", Qt::black, QColor(0xef, 0xef, 0xef), Qt::white},
        {"dark", Qt::white, QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a)},
        {"dark text on a mid window", QColor(0x10, 0x10, 0x30), QColor(0x9a, 0xa4, 0xb0),
         QColor(0xf4, 0xf4, 0xf4)},
        {"the application's", QApplication::palette().color(QPalette::WindowText),
         QApplication::palette().color(QPalette::Window),
         QApplication::palette().color(QPalette::Base)},
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.name);
        QPalette palette;
        palette.setColor(QPalette::WindowText, p.text);
        palette.setColor(QPalette::Window, p.window);
        palette.setColor(QPalette::Base, p.base);
        // One colour has to serve both backgrounds. In the three fixed palettes the window is the
        // harder one, being nearer to the text in luminance: white text contrasts less with 0x35
        // grey than with 0x2a.
        const QColor secondary = secondaryTextColor(palette);
        EXPECT_GE(contrastRatio(secondary, p.window), kReadable) << secondary.name().toStdString();
        EXPECT_GE(contrastRatio(secondary, p.base), kReadable) << secondary.name().toStdString();
        // Strictly less, so handing back the text colour unchanged fails. This needs a palette
        // whose own text stands above 4.5 on its window.
        EXPECT_LT(contrastRatio(secondary, p.window), contrastRatio(p.text, p.window))
            << "not quieter than the text";
    }
}

// This grey reaches only about 2.8 on the window and 3.2 on the base, so there is no room to make
// it quieter. It comes back unchanged rather than being darkened up to the limit.
TEST(SecondaryTextTest, TextThatIsAlreadyFaintStaysAsItIs) {
    QPalette palette;
    palette.setColor(QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::Base, Qt::white);
    EXPECT_EQ(secondaryTextColor(palette), QColor(0x90, 0x90, 0x90));
}

TEST(SecondaryTextTest, SpansAndLabelsTakeTheSecondaryColour) {
    const QPalette palette = QApplication::palette();
    // The entity comes out as it went in: the span takes HTML and does not escape it, so plain
    // text must be escaped by the caller first.
    EXPECT_EQ(secondarySpan(QStringLiteral("a &amp; b"), palette),
              QStringLiteral("<span style='color:%1'>a &amp; b</span>")
                  .arg(secondaryTextColor(palette).name()));
    QLabel label(QStringLiteral("In: /tmp"));
    // The label has no parent and starts from the application's palette, which is why the colour
    // computed from that palette is the one expected.
    showAsSecondaryText(&label);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), secondaryTextColor(palette));
}

} // namespace
} // namespace kivo::studio
