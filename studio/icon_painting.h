#pragma once

#include <QHash>
#include <QIcon>

#include <functional>

class QPainter;

namespace kivo::studio::icons {

// The logical sizes every painted icon carries, each at device pixel ratios 1 and 2.
inline constexpr int kLogicalSizes[] = {16, 20, 24, 32, 48};
inline constexpr qreal kPixelRatios[] = {1.0, 2.0};

// Builds an icon of ten transparent pixmaps (sizes in order, ratio 1 then 2), drawing each
// with `draw`, which gets an antialiased painter in logical coordinates and the logical size.
QIcon paintIcon(const std::function<void(QPainter&, int logicalSize)>& draw);

// The icon cached under `key`, made by `make` and kept for the process on the first request.
QIcon cachedIcon(QHash<int, QIcon>& cache, int key, const std::function<QIcon()>& make);

} // namespace kivo::studio::icons
