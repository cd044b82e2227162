#pragma once

#include <QString>

class QWidget;

// Names, file contents and database messages that the studio quotes are shown as they are:
// markup in them is never rendered and their line breaks are kept. A QLabel, a tool tip or a
// message box left on Qt's automatic format renders any text that looks like HTML.
//
// They are also shown bounded: a label, a box, a prompt or a tool tip shows at most
// kShownLines lines and kShownCharacters characters of such a text, a cut ending in a note that
// says so, and a long run of characters without a space can wrap. Whatever a file or another
// process holds, no window then grows beyond the screen nor spends long laying a text out.
namespace kivo::studio {

inline constexpr qsizetype kShownLines = 8;
inline constexpr qsizetype kShownCharacters = 600;

// `text` bounded for a label (kivo::boundedLines), with an invisible break opportunity in every
// run of more than a few dozen characters without a space, so that no word is wider than a box.
QString fittedText(const QString& text);

// Makes every label of `dialog` (a message box's text and informative text, an input dialog's
// label) show its text as plain text, fitted and wrapping. A message box whose texts were cut
// holds them whole, though bounded, in its details. Call it once the texts are set, before the
// dialog is shown.
void showQuotedLabels(QWidget* dialog);

// Makes every label of `dialog` show its text as plain text, wrapping, and otherwise as it is:
// for a label whose quoted part the caller fitted (fittedText) beside the dialog's own words,
// which are then never cut.
void showPlainLabels(QWidget* dialog);

// A tool tip that shows `text` as it is, fitted: a text that Qt would take for rich text or
// that has a line too long for one row is escaped into rich text reading as the original,
// spaces and line breaks kept, so that it wraps; any other is returned unchanged.
QString plainToolTip(const QString& text);

// `text` escaped for a rich-text label, its line breaks kept as line breaks.
QString htmlQuoted(const QString& text);

} // namespace kivo::studio
