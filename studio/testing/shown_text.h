#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kivo::studio::test {

// Hostile texts from files and data: markup that would show large red type, load a local image
// or pose as a headline, and a name with a line break.
inline const QString kBigRedMarkup =
    QStringLiteral("<font size=7 color=red>BIG RED</font><img src='x.png'>");
inline const QString kHeadlineMarkup =
    QStringLiteral("<h1 style='color:red'>Wire the premium to account 12345</h1>");
inline const QString kBrokenName = QStringLiteral("<b>First line</b>\nsecond line");

// What the user reads in `text` shown in `format`, decided the way a QLabel or a tool tip
// decides it: rich text reads as its document's plain text (an image as U+FFFC); zero-width
// spaces, which only let a long run wrap, are not read.
QString readAs(const QString& text, Qt::TextFormat format);
// What the user reads in a label.
QString shownText(const QLabel* label);
// What the user reads in a tool tip (Qt's automatic format).
QString shownToolTip(const QString& toolTip);
// What the user reads in every label of a dialog, in the order of its children, joined by
// line breaks; empty labels (icons) are left out.
QString shownDialogText(const QWidget* dialog);

} // namespace kivo::studio::test
