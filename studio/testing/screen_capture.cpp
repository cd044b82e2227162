/*
 * Renders widgets to images and saves them as PNG files in the screens folder. The blank check
 * comes before saving, so a blank picture fails the assertion without being written.
 */
#include "studio/testing/screen_capture.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

namespace kivo::studio::test {

QString screensFolder() {
    // KIVO_SCREENS_DIR must be a macro that expands to a string literal, as QStringLiteral takes
    // nothing else.
    const QString folder = QStringLiteral(KIVO_SCREENS_DIR);
    QDir().mkpath(folder);
    return folder;
}

QImage renderWidget(QWidget& widget, const QSize& size) {
    widget.resize(size);
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage();
}

QString saveScreen(const QImage& image, const QString& name) {
    const QString path = QDir(screensFolder()).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

::testing::AssertionResult writeScreen(const QImage& image, const QString& name) {
    if (isBlank(image))
        return ::testing::AssertionFailure() << name.toStdString() << " is blank";
    const QString path = saveScreen(image, name);
    if (path.isEmpty())
        return ::testing::AssertionFailure() << name.toStdString() << ".png was not written";
    return ::testing::AssertionSuccess() << path.toStdString();
}

bool isBlank(const QImage& image) {
    // A null image has no pixel (0, 0) to compare with, so it counts as blank before any pixel is
    // read.
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace kivo::studio::test
