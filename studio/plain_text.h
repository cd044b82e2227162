#pragma once

#include <QString>

class QWidget;

// Names, file contents and database messages that the studio quotes are shown as they are:
// markup in them is never rendered and their line breaks are kept. A QLabel, a tool tip or a
// message box left on Qt's automatic format renders any text that looks like HTML.
namespace kivo::studio {

// Makes every label of `dialog` (a message box's text and informative text, an input dialog's
// label) show its text as plain text. Call it once the texts are set, before the dialog is shown.
void showLabelsAsPlainText(QWidget* dialog);

// A tool tip that shows `text` as it is: a text that Qt would take for rich text is escaped into
// rich text reading as the original, spaces and line breaks kept; any other is returned unchanged.
QString plainToolTip(const QString& text);

// `text` escaped for a rich-text label, its line breaks kept as line breaks.
QString htmlQuoted(const QString& text);

} // namespace kivo::studio
