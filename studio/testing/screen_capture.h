#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace kivo::studio::test {

// The folder the screens program writes its pictures into (build/screens), created on demand.
QString screensFolder();

// Shows the widget at the given size on the current (offscreen) platform, lets it lay itself
// out and returns what it draws.
QImage renderWidget(QWidget& widget, const QSize& size);

// Writes the image as <name>.png into the screens folder; returns the file's path, or an empty
// text when it could not be written.
QString saveScreen(const QImage& image, const QString& name);

// Writes the picture <name>.png and succeeds when it was written and is not blank.
::testing::AssertionResult writeScreen(const QImage& image, const QString& name);

// True when every pixel of the image has the same colour (or the image is empty).
bool isBlank(const QImage& image);

} // namespace kivo::studio::test
