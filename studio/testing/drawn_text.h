#pragma once

#include <QColor>

class QWidget;

namespace kivo::studio::test {

// The colour a widget's text is drawn in and the colour around it, read from the pixels of its
// window rendered with it: the background is the widget's top-left pixel, the text the pixel
// that stands out most from it. Lays the window out and shows it first.
struct DrawnText {
    QColor text;
    QColor background;
};

DrawnText drawnText(QWidget* widget);

} // namespace kivo::studio::test
