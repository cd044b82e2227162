/*
 * Paints the toolbar and menu style pictures for actions and hands them out as cached icons. A
 * request that needs painting scales the painter to a 24-unit grid, wraps it in a Picture and runs
 * the switch that draws the chosen action. Picture's helpers share the painter's current pen and
 * brush, so a shape looks as the latest stroke or fill call left things. Later shapes cover
 * earlier ones, which makes the order of calls part of each design.
 */
#include "studio/icons.h"

#include "studio/icon_painting.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <initializer_list>

namespace kivo::studio::icons {

namespace {

// The fixed palette of the action pictures.
const QColor kAmber(0xf9, 0xa8, 0x25);
const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kTeal(0x00, 0x83, 0x8f);
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kBrown(0x6d, 0x4c, 0x41);
const QColor kPurple(0x8e, 0x24, 0xaa);
const QColor kIndigo(0x3f, 0x51, 0xb5);
constexpr qreal kGrid = 24.0;

// Draws one picture in the 24 x 24 design grid.
class Picture {
public:
    // The painter is held by reference and must outlive the picture, while the ink colour is
    // copied.
    Picture(QPainter& painter, const QColor& ink) : p_(painter), ink_(ink) {}

    const QColor& ink() const { return ink_; }

    // Sets up outline drawing for all following shapes until the next change of pen or brush.
    // Clearing the brush matters: a closed shape would otherwise be filled with the previous
    // colour.
    void stroke(const QColor& colour, qreal width) {
        p_.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p_.setBrush(Qt::NoBrush);
    }

    // Without a pen, shapes end exactly at their coordinates instead of growing by half a line
    // width.
    void fill(const QColor& colour) {
        p_.setPen(Qt::NoPen);
        p_.setBrush(colour);
    }

    // The first point is read unconditionally, so the list must not be empty.
    static QPainterPath outline(std::initializer_list<QPointF> points, bool closed) {
        QPainterPath path;
        auto it = points.begin();
        path.moveTo(*it);
        for (++it; it != points.end(); ++it)
            path.lineTo(*it);
        if (closed)
            path.closeSubpath();
        return path;
    }

    // A closed outline filled with `fillColour`, then stroked with ink at `width`; the ink pen
    // stays set for the lines that follow.
    void filledOutline(std::initializer_list<QPointF> points, const QColor& fillColour,
                       qreal width) {
        const QPainterPath path = outline(points, true);
        // The fill comes first, as it would otherwise cover the inner half of the line.
        fill(fillColour);
        p_.drawPath(path);
        stroke(ink_, width);
        p_.drawPath(path);
    }

    // Call this after stroke: with a brush set, the painter would fill the open path too.
    void polyline(std::initializer_list<QPointF> points) { p_.drawPath(outline(points, false)); }
    void polygon(std::initializer_list<QPointF> points) { p_.drawPath(outline(points, true)); }
    void line(qreal x1, qreal y1, qreal x2, qreal y2) { p_.drawLine(QLineF(x1, y1, x2, y2)); }
    void circle(qreal x, qreal y, qreal w, qreal h) { p_.drawEllipse(QRectF(x, y, w, h)); }
    void rect(qreal x, qreal y, qreal w, qreal h) { p_.drawRect(QRectF(x, y, w, h)); }
    void rounded(qreal x, qreal y, qreal w, qreal h, qreal radius) {
        p_.drawRoundedRect(QRectF(x, y, w, h), radius, radius);
    }

    // Puts a disc with a white plus in the lower right corner. The disc spans 13.5 to 23.5, so its
    // centre is 18.5, where the two arms cross. It is drawn last in a picture so that it lies on
    // top, and it leaves the white pen and the coloured brush set.
    void plusBadge(const QColor& colour) {
        fill(colour);
        circle(13.5, 13.5, 10, 10);
        p_.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        line(18.5, 16, 18.5, 21);
        line(16, 18.5, 21, 18.5);
    }

    // Both colour areas go down before the ink lines, so the grid stays visible. The header ends
    // at 8.5; the row line at 14.25 halves the space down to 20, and the lines at 9 and 15 split
    // the width of 18 into thirds.
    void table(const QColor& colour) {
        fill(colour.lighter(170));
        rounded(3, 4, 18, 16, 2);
        fill(colour);
        rounded(3, 4, 18, 4.5, 2);
        stroke(ink_, 1.4);
        rounded(3, 4, 18, 16, 2);
        line(3, 8.5, 21, 8.5);
        line(3, 14.25, 21, 14.25);
        line(9, 8.5, 9, 20);
        line(15, 8.5, 15, 20);
    }

    // The outline cuts off the top right corner, and the two lines complete the fold with the ink
    // pen that filledOutline leaves set.
    void page(const QColor& colour) {
        filledOutline({{5, 3}, {14, 3}, {19, 8}, {19, 21}, {5, 21}}, colour.lighter(185), 1.8);
        line(14, 3, 14, 8);
        line(14, 8, 19, 8);
    }

    // The inner parts are fractions of the size, so one drawing serves both save icons. At 18
    // units wide from x = 3, the upper white part starts at 7.5 and is 8.1 wide.
    void disk(qreal x, qreal y, qreal w, qreal h) {
        fill(kBlue);
        rounded(x, y, w, h, 2);
        fill(Qt::white);
        rect(x + 0.25 * w, y, 0.45 * w, 0.3 * h);
        rounded(x + 0.18 * w, y + 0.55 * h, 0.64 * w, 0.38 * h, 1);
    }

    QPainter& painter() { return p_; }

private:
    QPainter& p_;
    QColor ink_;
};

// Each tooth is the same upright block turned about the centre (12, 12) in steps of 45 degrees.
// Teeth reach inward to 5.5 units and the body has a radius of 7, so they overlap without a gap.
void drawGear(Picture& pic) {
    QPainter& p = pic.painter();
    pic.fill(pic.ink());
    for (int tooth = 0; tooth < 8; ++tooth) {
        // Saving and restoring keeps each turn from adding to the one before.
        p.save();
        p.translate(12, 12);
        p.rotate(45.0 * tooth);
        pic.rounded(-2, -10.5, 4, 5, 1);
        p.restore();
    }
    pic.circle(5, 5, 14, 14);
    // The hole is painted over in the palette's window colour, not cut out.
    pic.fill(QGuiApplication::palette().color(QPalette::Window));
    pic.circle(9, 9, 6, 6);
}

// The two curves mirror each other about x = 12, so move their control points in pairs: 17 on the
// right matches 7 on the left.
void drawShield(Picture& pic) {
    QPainterPath shield;
    shield.moveTo(12, 2);
    shield.lineTo(20, 5);
    shield.cubicTo(20, 13, 17, 19, 12, 22);
    shield.cubicTo(7, 19, 4, 13, 4, 5);
    shield.closeSubpath();
    pic.fill(kGreen);
    pic.painter().drawPath(shield);
    pic.stroke(Qt::white, 2.2);
    pic.polyline({{8, 12}, {11, 15}, {16, 9}});
}

// The curve pieces meet at (12, 13) with the same direction on both sides, which keeps the join
// smooth.
void drawScenarioCurve(Picture& pic) {
    QPainterPath curve;
    curve.moveTo(7, 15);
    curve.cubicTo(9, 9, 11, 9, 12, 13);
    curve.cubicTo(13, 17, 15, 16, 17, 11);
    pic.stroke(kRed, 1.8);
    pic.painter().drawPath(curve);
}

void drawJsonBraces(Picture& pic) {
    QPainter& p = pic.painter();
    p.setPen(QPen(kIndigo, 1.6));
    QFont font = QGuiApplication::font();
    // The size is in grid units because the painter is already scaled: in a 48-pixel icon the text
    // is 16 pixels high.
    font.setPixelSize(8);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.drawText(QRectF(5, 9, 14, 11), Qt::AlignCenter, QStringLiteral("{ }"));
}

// There is no default case, so a value without a case draws nothing, and compilers can warn when a
// new action is not handled.
void drawAction(Picture& pic, Action which) {
    const QColor& ink = pic.ink();
    switch (which) {
    case Action::NewProject:
        pic.filledOutline({{2, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {2, 19}},
                          kAmber.lighter(130), 1.4);
        pic.plusBadge(kGreen);
        break;
    case Action::OpenProject:
        pic.fill(kAmber.lighter(130));
        pic.polygon({{2, 5}, {9, 5}, {11, 7}, {19, 7}, {19, 10}, {2, 10}});
        pic.filledOutline({{2, 19}, {5, 10}, {22, 10}, {19, 19}}, kAmber, 1.4);
        // Uses the ink pen still set by filledOutline to draw the folder's back edge.
        pic.line(2, 5, 2, 19);
        break;
    case Action::Save:
        pic.disk(3, 3, 18, 18);
        break;
    case Action::SaveAll:
        // The pale shape lies up and to the right of the disk drawn over it, so only its edge
        // shows as a second disk.
        pic.fill(kBlue.lighter(160));
        pic.rounded(6, 2, 16, 16, 2);
        pic.disk(2, 6, 16, 16);
        break;
    case Action::Refresh:
        pic.stroke(kTeal, 2.2);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 40 degrees and spans 290, and the arrowhead below covers its start.
        pic.painter().drawArc(QRectF(4, 4, 16, 16), 40 * 16, 290 * 16);
        pic.fill(kTeal);
        pic.polygon({{20.5, 2.5}, {20.5, 9.5}, {13.5, 9.5}});
        break;
    case Action::Validate:
        drawShield(pic);
        break;
    case Action::Find:
        pic.stroke(ink, 2.2);
        pic.circle(3, 3, 12, 12);
        pic.line(13.5, 13.5, 20.5, 20.5);
        break;
    case Action::Run:
        pic.fill(kGreen);
        pic.polygon({{6, 3}, {20, 12}, {6, 21}});
        break;
    case Action::CancelRun:
        pic.fill(kRed);
        pic.rounded(5, 5, 14, 14, 2.5);
        break;
    case Action::RunMonitor:
        pic.stroke(ink, 1.4);
        pic.rounded(2, 3, 20, 15, 2);
        pic.line(9, 21, 15, 21);
        pic.fill(kBlue);
        // Top plus height is 16 for all three bars, which gives them a common base line.
        pic.rect(5, 11, 3, 5);
        pic.rect(10.5, 7, 3, 9);
        pic.rect(16, 9, 3, 7);
        break;
    case Action::Settings:
        drawGear(pic);
        break;
    case Action::EditProperties:
        pic.filledOutline({{16, 3}, {21, 8}, {9, 20}, {3, 21}, {4, 15}}, kAmber, 1.4);
        pic.line(13.5, 5.5, 18.5, 10.5);
        break;
    case Action::Summary:
        pic.fill(kBlue);
        pic.circle(2, 2, 20, 20);
        pic.fill(Qt::white);
        pic.circle(10.4, 5.9, 3.2, 3.2);
        pic.rounded(10.5, 10.5, 3, 8, 1);
        break;
    case Action::Import:
        pic.stroke(ink, 1.6);
        pic.polyline({{3, 13}, {3, 20}, {21, 20}, {21, 13}});
        pic.stroke(kBlue, 2.4);
        pic.line(12, 3, 12, 14);
        pic.polyline({{7.5, 10}, {12, 14.5}, {16.5, 10}});
        break;
    case Action::NewProduct:
        pic.filledOutline({{12, 2}, {20, 6.5}, {20, 15.5}, {12, 20}, {4, 15.5}, {4, 6.5}},
                          kBlue.lighter(150), 1.4);
        // These inner edges meet at (12, 11) and turn the hexagon into a cube.
        pic.polyline({{4, 6.5}, {12, 11}, {20, 6.5}});
        pic.line(12, 11, 12, 20);
        pic.plusBadge(kGreen);
        break;
    case Action::NewTable:
        pic.table(kBrown);
        pic.plusBadge(kGreen);
        break;
    case Action::NewMortalityTable:
        pic.table(kPurple);
        pic.plusBadge(kGreen);
        break;
    case Action::NewScenario:
        pic.page(kAmber);
        drawScenarioCurve(pic);
        pic.plusBadge(kGreen);
        break;
    case Action::NewRunPlan:
        pic.page(kRed);
        pic.fill(kRed);
        pic.polygon({{8, 10}, {14, 13.5}, {8, 17}});
        pic.plusBadge(kGreen);
        break;
    case Action::NewRunConfig:
        pic.page(kPurple);
        pic.stroke(kPurple, 1.6);
        pic.line(8, 11, 16, 11);
        pic.line(8, 14, 16, 14);
        pic.line(8, 17, 16, 17);
        pic.fill(kPurple);
        // Each knob is 3 units high and starts 1.5 above its line, so it sits centred on it.
        pic.circle(8.5, 9.5, 3, 3);
        pic.circle(12.5, 12.5, 3, 3);
        pic.circle(9.5, 15.5, 3, 3);
        pic.plusBadge(kGreen);
        break;
    case Action::Table:
        pic.table(kGreen);
        pic.plusBadge(kBlue);
        break;
    case Action::Chart:
        pic.stroke(ink, 1.4);
        pic.polyline({{3, 3}, {3, 21}, {21, 21}});
        pic.stroke(kBlue, 2);
        pic.polyline({{5, 17}, {10, 11}, {14, 14}, {20, 6}});
        break;
    case Action::EditJson:
        pic.page(kIndigo);
        drawJsonBraces(pic);
        break;
    case Action::AddRow:
        pic.stroke(kGreen, 2.6);
        pic.line(12, 5, 12, 19);
        pic.line(5, 12, 19, 12);
        break;
    case Action::RemoveRows:
        pic.stroke(kRed, 2.6);
        pic.line(5, 12, 19, 12);
        break;
    }
}

} // namespace

// The enum value is the cache key. The ink is read inside the builder, so a newly built icon takes
// the text colour of the palette at that time. The inner lambda refers to that local colour and
// must not be run after the builder returns.
QIcon action(Action which) {
    static QHash<int, QIcon> cache;
    return cachedIcon(cache, int(which), [which] {
        const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
        return paintIcon([which, &ink](QPainter& painter, int size) {
            // Maps the grid to the requested size; 48 pixels give a factor of 2.
            painter.scale(size / kGrid, size / kGrid);
            Picture picture(painter, ink);
            drawAction(picture, which);
        });
    });
}

} // namespace kivo::studio::icons
