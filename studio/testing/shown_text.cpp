#include "studio/testing/shown_text.h"

#include <QLabel>
#include <QTextDocument>

namespace kivo::studio::test {

QString readAs(const QString& text, Qt::TextFormat format) {
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

QString shownText(const QLabel* label) {
    return readAs(label->text(), label->textFormat());
}

QString shownToolTip(const QString& toolTip) {
    return readAs(toolTip, Qt::AutoText);
}

QString shownDialogText(const QWidget* dialog) {
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.append(shownText(label));
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace kivo::studio::test
