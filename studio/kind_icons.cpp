/*
 * Gives each object kind its icon: a table pairs the kind with a symbol and a colour, and one
 * routine paints that pair as a rounded badge at the sizes paintIcon() asks for. Badges are
 * painted on first request and kept in function-local statics, so later calls return copies. The
 * folder and message icons come from the system or the current style and are asked for again on
 * each call.
 */
#include "studio/icons.h"

#include "studio/icon_painting.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QPainter>
#include <QStyle>

namespace kivo::studio::icons {

namespace {

struct Badge {
    QChar letter;
    QColor colour;
};

Badge badgeOf(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Project:
        return {u'P', QColor(0x37, 0x5A, 0x7F)};
    case ObjectKind::Source:
        return {u'S', QColor(0x2E, 0x7D, 0x32)};
    case ObjectKind::Pipeline:
        return {QChar(0x21E2), QColor(0x00, 0x83, 0x8F)};
    case ObjectKind::ModelPoints:
        return {u'M', QColor(0x55, 0x8B, 0x2F)};
    case ObjectKind::Table:
        return {u'T', QColor(0x6D, 0x4C, 0x41)};
    case ObjectKind::MortalityTable:
        return {u'q', QColor(0x8E, 0x24, 0xAA)};
    case ObjectKind::Library:
        return {u'L', QColor(0x45, 0x5A, 0x64)};
    case ObjectKind::Variable:
        return {u'x', QColor(0x19, 0x76, 0xD2)};
    case ObjectKind::Product:
        return {QChar(0x25C6), QColor(0x15, 0x65, 0xC0)};
    case ObjectKind::Rollup:
        return {QChar(0x03A3), QColor(0x28, 0x35, 0x93)};
    case ObjectKind::OutputSet:
        return {u'O', QColor(0x3F, 0x51, 0xB5)};
    case ObjectKind::Scenario:
        return {u'~', QColor(0xE6, 0x51, 0x00)};
    case ObjectKind::RunPlan:
        return {QChar(0x25B6), QColor(0xC6, 0x28, 0x28)};
    case ObjectKind::RunConfig:
        return {QChar(0x2699), QColor(0xAD, 0x14, 0x57)};
    case ObjectKind::RunResults:
        return {u'R', QColor(0x2E, 0x7D, 0x32)};
    case ObjectKind::Document:
        return {QChar(0x00B6), QColor(0x54, 0x6E, 0x7A)};
    case ObjectKind::Spreadsheet:
        return {u'X', QColor(0x1B, 0x5E, 0x20)};
    case ObjectKind::DataFile:
        return {u'D', QColor(0x60, 0x7D, 0x8B)};
    default:
        return {u'?', QColor(0x75, 0x75, 0x75)};
    }
}

// About two thirds of the badge, with the fraction cut off: size 16 gives 10 and size 48 gives 31.
// The floor of 7 takes effect below size 11.
int letterPixelSize(int size) {
    const int pixels = int(0.66 * size);
    return pixels > 7 ? pixels : 7;
}

QIcon paintBadge(const Badge& badge) {
    return paintIcon([&badge](QPainter& painter, int size) {
        // Half a unit is left free on each side, so a 16-unit badge runs from 0.5 to 15.5 and its
        // antialiased edge is not cut off.
        const QRectF rect(0.5, 0.5, size - 1, size - 1);
        const qreal radius = 0.22 * size;
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge.colour);
        painter.drawRoundedRect(rect, radius, radius, Qt::AbsoluteSize);
        painter.setPen(Qt::white);
        QFont font = QApplication::font();
        font.setWeight(QFont::Bold);
        // Set in pixels, so the letter scales with the badge and not with the application font's
        // point size.
        font.setPixelSize(letterPixelSize(size));
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignCenter, QString(badge.letter));
    });
}

QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which);
}

} // namespace

QIcon forKind(ObjectKind kind) {
    if (kind == ObjectKind::Folder)
        return group();
    static QHash<int, QIcon> cache;
    // Each numeric value has its own entry, so unlisted ones each cache a separate "?" badge.
    return cachedIcon(cache, int(kind), [kind] { return paintBadge(badgeOf(kind)); });
}

QIcon group() {
    return QFileIconProvider().icon(QFileIconProvider::Folder);
}

// Needs the QApplication to exist at the first call, as painting uses its font and pixmaps.
QIcon application() {
    // The product's initial, in the badge style of the kinds.
    static const QIcon icon = paintBadge({u'K', QColor(0x0D, 0x47, 0xA1)});
    return icon;
}

QIcon error() {
    return standardIcon(QStyle::SP_MessageBoxCritical);
}

QIcon warning() {
    return standardIcon(QStyle::SP_MessageBoxWarning);
}

QIcon info() {
    return standardIcon(QStyle::SP_MessageBoxInformation);
}

} // namespace kivo::studio::icons
