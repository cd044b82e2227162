/*
 * Shows a widget's window, grabs the widget's area from it and scans the pixels for the one with
 * the highest contrast to the top-left pixel.
 */
#include "studio/testing/drawn_text.h"

#include "studio/secondary_text.h"

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace kivo::studio::test {

DrawnText drawnText(QWidget* widget) {
    QWidget* window = widget->window();
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // Grabbing from the window, not the widget, keeps what its ancestors paint behind it.
    const QImage image = window->grab(area).toImage();
    // Both colours start as the top-left pixel, so they stay equal when no pixel exceeds a ratio
    // of 1.0.
    DrawnText drawn{image.pixelColor(0, 0), image.pixelColor(0, 0)};
    double most = 1.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (const double contrast = contrastRatio(pixel, drawn.background); contrast > most) {
                most = contrast;
                drawn.text = pixel;
            }
        }
    }
    return drawn;
}

} // namespace kivo::studio::test
