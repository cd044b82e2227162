/*
 * Compares the studio's icons pixel by pixel with what they should look like. Badges are checked
 * in two ways: by sampling a few points for colour, transparency and a trace of the letter, and by
 * painting the expected badge again and comparing whole images. Both ways run through the one
 * table of kinds, letters and colours, so a new kind with a badge needs a row there. Folder and
 * message icons come from the system or the style and are compared with those sources instead.
 */
#include "studio/icons.h"

#include "studio/icon_painting.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>

using kivo::ObjectKind;
namespace icons = kivo::studio::icons;

namespace {

class KindIconsTest : public kivo::studio::test::StudioTest {};

// The image has size times ratio pixels a side, so 16 at ratio 2 gives 32. Converting to one
// format, without premultiplied alpha, makes images comparable and lets pixel() return the colours
// as they are written in the table.
QImage pixmapOf(const QIcon& icon, int size, qreal ratio) {
    return icon.pixmap(QSize(size, size), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The sizes in device pixels of the icon's pixmaps, sorted.
std::vector<int> pixmapSides(const QIcon& icon) {
    std::vector<int> sides;
    for (const QSize& size : icon.availableSizes()) {
        EXPECT_EQ(size.width(), size.height());
        sides.push_back(size.width());
    }
    std::sort(sides.begin(), sides.end());
    return sides;
}

// The five logical sizes 16, 20, 24, 32 and 48 at ratios 1 and 2. 32 and 48 occur twice, once as a
// size of their own and once as the double of 16 and 24.
const std::vector<int> kTenSides = {16, 20, 24, 32, 32, 40, 48, 48, 64, 96};

// Whether some pixel is nearly white (the letter, antialiased at small sizes).
bool hasLetter(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The smallest channel decides, so a strong single colour does not pass for white. The
            // badge colours stay below the limit: the grey one, for instance, has 117 in each
            // channel.
            if (qAlpha(p) == 255 && std::min({qRed(p), qGreen(p), qBlue(p)}) >= 200)
                return true;
        }
    }
    return false;
}

// Checks the badge's colour just inside its edges (clear of the letter), a transparent corner
// and some white of the letter, at every size and ratio.
void expectBadge(const QIcon& icon, QRgb colour) {
    for (const int size : {16, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << size << "@" << ratio);
            const QImage image = pixmapOf(icon, size, ratio);
            const int side = int(size * ratio);
            // A pixmap of another size would make the sample points below meaningless or put them
            // outside the image, so the check ends here.
            ASSERT_EQ(image.width(), side);
            const int mid = side / 2;
            // Gives 1 at ratio 1 and 3 at ratio 2, just past the outermost pixels, which the
            // antialiased edge covers only in part. For 16 at ratio 2 the points are (16, 3), (3,
            // 16) and (28, 16).
            const int inset = int(1.5 * ratio);
            EXPECT_EQ(image.pixel(mid, inset), colour);
            EXPECT_EQ(image.pixel(inset, mid), colour);
            EXPECT_EQ(image.pixel(side - 1 - inset, mid), colour);
            // The square has rounded corners, so nothing may be painted in the outermost corner
            // pixels.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(side - 1, side - 1)), 0);
            EXPECT_TRUE(hasLetter(image));
        }
    }
}

// The badge of every kind: its letter and colour; values outside the enumeration get the grey
// question mark of the unknown kind.
const struct Badge {
    ObjectKind kind;
    // One UTF-16 unit is enough for each sign in the table, the arrows and the gear included.
    char16_t letter;
    // Red, green and blue without alpha. A comparison with a pixel has to add the opaque 0xFF in
    // front: 0x375A7F becomes 0xFF375A7F.
    QRgb colour;
} kBadges[] = {
    {ObjectKind::Project, u'P', 0x375A7F},        {ObjectKind::Source, u'S', 0x2E7D32},
    {ObjectKind::Pipeline, u'\u21E2', 0x00838F},  {ObjectKind::ModelPoints, u'M', 0x558B2F},
    {ObjectKind::Table, u'T', 0x6D4C41},          {ObjectKind::MortalityTable, u'q', 0x8E24AA},
    {ObjectKind::Library, u'L', 0x455A64},        {ObjectKind::Variable, u'x', 0x1976D2},
    {ObjectKind::Product, u'\u25C6', 0x1565C0},   {ObjectKind::Rollup, u'\u03A3', 0x283593},
    {ObjectKind::OutputSet, u'O', 0x3F51B5},      {ObjectKind::Scenario, u'~', 0xE65100},
    {ObjectKind::RunPlan, u'\u25B6', 0xC62828},   {ObjectKind::RunConfig, u'\u2699', 0xAD1457},
    {ObjectKind::RunResults, u'R', 0x2E7D32},     {ObjectKind::Document, u'\u00B6', 0x546E7A},
    {ObjectKind::Spreadsheet, u'X', 0x1B5E20},    {ObjectKind::DataFile, u'D', 0x607D8B},
    {ObjectKind::Unknown, u'?', 0x757575},        {ObjectKind(20), u'?', 0x757575},
    {ObjectKind(-3), u'?', 0x757575},
};

TEST_F(KindIconsTest, EveryKindHasItsBadgeColour) {
    for (const Badge& c : kBadges) {
        SCOPED_TRACE(int(c.kind));
        const QIcon icon = icons::forKind(c.kind);
        EXPECT_EQ(pixmapSides(icon), kTenSides);
        expectBadge(icon, 0xFF000000 | c.colour);
    }
    // The application's badge belongs to no ObjectKind, so it has no row in the table and is
    // checked by colour here.
    expectBadge(icons::application(), qRgb(0x0D, 0x47, 0xA1));
}

// The badge of `badge` as it should look: the rounded square of its colour with its letter
// centred in white, bold, at two thirds of the size and 7 pixels at the least.
QIcon expectedBadge(const Badge& badge) {
    // Painting through the same paintIcon gives the expected icon the same sizes and ratios as the
    // real ones. The badge is captured by reference, which suits the entries of kBadges, as they
    // live as long as the program.
    return icons::paintIcon([&badge](QPainter& painter, int size) {
        // Starts half a pixel in and is one pixel smaller than the icon, which centres it and
        // leaves a soft edge.
        const QRectF square(0.5, 0.5, size - 1, size - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(badge.colour));
        painter.drawRoundedRect(square, 0.22 * size, 0.22 * size, Qt::AbsoluteSize);
        QFont bold = QApplication::font();
        bold.setWeight(QFont::Bold);
        // Cut down to whole pixels: 16 gives 10 and 48 gives 31. The lower bound takes effect from
        // size 10 downwards, where the product falls below 7.
        bold.setPixelSize(std::max(int(0.66 * size), 7));
        painter.setFont(bold);
        painter.setPen(Qt::white);
        painter.drawText(square, Qt::AlignCenter, QString(QChar(badge.letter)));
    });
}

TEST_F(KindIconsTest, EveryKindShowsItsLetter) {
    for (const Badge& c : kBadges) {
        SCOPED_TRACE(int(c.kind));
        const QIcon icon = icons::forKind(c.kind);
        const QIcon expected = expectedBadge(c);
        // Whole images must match, so a change of font, weight, radius or rounding on either side
        // alone makes this fail.
        for (const int size : icons::kLogicalSizes) {
            for (const qreal ratio : icons::kPixelRatios)
                EXPECT_EQ(pixmapOf(icon, size, ratio), pixmapOf(expected, size, ratio))
                    << size << "@" << ratio;
        }
    }
}

// A badge shows its own letter: two kinds of one colour differ only where the letters differ.
TEST_F(KindIconsTest, LettersTellBadgesOfOneColourApart) {
    const QImage source = pixmapOf(icons::forKind(ObjectKind::Source), 48, 1);
    const QImage results = pixmapOf(icons::forKind(ObjectKind::RunResults), 48, 1);
    EXPECT_NE(source, results);
    // Values without a kind of their own share the look of Unknown, here with a number well beyond
    // the table.
    EXPECT_EQ(pixmapOf(icons::forKind(ObjectKind::Unknown), 48, 1),
              pixmapOf(icons::forKind(ObjectKind(99)), 48, 1));
}

TEST_F(KindIconsTest, BadgesArePaintedOnceAndShared) {
    const QIcon first = icons::forKind(ObjectKind::Product);
    const QIcon second = icons::forKind(ObjectKind::Product);
    // Equal cache keys mean shared icon data, not merely equal pixels; a badge painted anew on
    // each call would get a new key.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_NE(first.cacheKey(), icons::forKind(ObjectKind::Scenario).cacheKey());
    EXPECT_EQ(icons::application().cacheKey(), icons::application().cacheKey());
    EXPECT_EQ(icons::forKind(ObjectKind::Unknown).cacheKey(),
              icons::forKind(ObjectKind::Unknown).cacheKey());
}

TEST_F(KindIconsTest, FoldersGetTheSystemFolderIcon) {
    const QIcon folder = icons::forKind(ObjectKind::Folder);
    EXPECT_FALSE(folder.isNull());
    // Folder has no badge, so it is compared with the group icon and told apart from the question
    // mark that a forgotten kind would get.
    EXPECT_EQ(pixmapOf(folder, 16, 1), pixmapOf(icons::group(), 16, 1));
    EXPECT_NE(pixmapOf(folder, 16, 1), pixmapOf(icons::forKind(ObjectKind::Unknown), 16, 1));
}

TEST_F(KindIconsTest, MessageIconsAreTheStyles) {
    QStyle* style = QApplication::style();
    const struct {
        QIcon icon;
        QStyle::StandardPixmap which;
    } cases[] = {
        {icons::error(), QStyle::SP_MessageBoxCritical},
        {icons::warning(), QStyle::SP_MessageBoxWarning},
        {icons::info(), QStyle::SP_MessageBoxInformation},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.icon.isNull());
        // Compares pixels and not cache keys, because a style may build a new icon at each call of
        // standardIcon.
        EXPECT_EQ(pixmapOf(c.icon, 32, 1), pixmapOf(style->standardIcon(c.which), 32, 1));
    }
}

} // namespace
