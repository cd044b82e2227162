#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPalette;

// Secondary text - a form's subtitle, a hint above a table, the folder under a name prompt - is
// quieter than the palette's text, yet readable: WindowText blended into the background as far
// as a contrast of 4.5:1 against both the Window and the Base colour allows. It follows light and
// dark palettes alike; where WindowText itself falls short, it is WindowText.
namespace kivo::studio {

QColor secondaryTextColor(const QPalette& palette);

// The contrast ratio of two colours (their alpha ignored), from 1 (equal) to 21 (black on white):
// the ratio of their relative luminances, each plus 0.05.
double contrastRatio(const QColor& a, const QColor& b);

// `html` in a span of the secondary colour of `palette`, for a rich-text label.
QString secondarySpan(const QString& html, const QPalette& palette);

// Draws a label's text in the secondary colour of its palette.
void showAsSecondaryText(QLabel* label);

} // namespace kivo::studio
