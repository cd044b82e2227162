/*
 * Converts text set on labels and tool tips to the plain text a reader sees; the label, tool tip
 * and dialog helpers all end in readAs.
 */
#include "studio/testing/shown_text.h"

#include <QLabel>
#include <QTextDocument>

namespace kivo::studio::test {

QString readAs(const QString& text, Qt::TextFormat format) {
    // With AutoText, "<b>a</b>" is taken as rich and reads "a"; with PlainText the tags stay
    // visible.
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    QString shown = text;
    if (rich) {
        QTextDocument document;
        document.setHtml(text);
        shown = document.toPlainText();
    }
    // The break opportunities put into long runs of characters are not seen.
    return shown.remove(QChar(0x200B));
}

QString shownText(const QLabel* label) {
    return readAs(label->text(), label->textFormat());
}

QString shownToolTip(const QString& toolTip) {
    return readAs(toolTip, Qt::AutoText);
}

QString shownDialogText(const QWidget* dialog) {
    QStringList texts;
    // findChildren searches recursively, so labels nested inside other child widgets are read too.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.append(shownText(label));
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace kivo::studio::test
