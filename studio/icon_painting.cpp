/*
 * Builds icons by running one drawing function over each size and pixel ratio, and keeps finished
 * icons in a cache the caller passes in.
 */
#include "studio/icon_painting.h"

#include <QPainter>
#include <QPixmap>

namespace kivo::studio::icons {

QIcon paintIcon(const std::function<void(QPainter&, int logicalSize)>& draw) {
    QIcon icon;
    for (const int size : kLogicalSizes) {
        for (const qreal ratio : kPixelRatios) {
            // A 20-pixel icon at ratio 2 is 40 device pixels wide; with the ratio set on the
            // pixmap, drawing still uses 0 to 20.
            const int side = qRound(size * ratio);
            QPixmap pixmap(side, side);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            {
                // Scoped so that painting ends before the pixmap is added to the icon.
                QPainter painter(&pixmap);
                painter.setRenderHint(QPainter::Antialiasing);
                draw(painter, size);
            }
            icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
        }
    }
    return icon;
}

QIcon cachedIcon(QHash<int, QIcon>& cache, int key, const std::function<QIcon()>& make) {
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    return *cache.insert(key, make());
}

} // namespace kivo::studio::icons
