#include "studio/plain_text.h"

#include "core/bounded_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QTextDocument>

namespace kivo::studio {

namespace {

constexpr QChar kZeroWidthSpace(0x200B);

// The longest run of characters without a space that is left unbroken: a long word or path
// fits, a value of thousands of characters wraps.
constexpr qsizetype kLongestRun = 50;

// A tool tip whose lines are no longer than this is shown as plain text, on one row per line.
constexpr qsizetype kToolTipRow = 80;

bool hasLongLine(const QString& text) {
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(u'\n'); end >= 0; end = text.indexOf(u'\n', start)) {
        if (end - start > kToolTipRow)
            return true;
        start = end + 1;
    }
    return text.size() - start > kToolTipRow;
}

} // namespace

QString fittedText(const QString& text) {
    const QString bounded = boundedLines(text, kShownLines, kShownCharacters);
    QString fitted;
    fitted.reserve(bounded.size() + bounded.size() / kLongestRun);
    qsizetype run = 0;
    for (const QChar c : bounded) {
        if (c.isSpace() || c == kZeroWidthSpace) {
            run = 0;
        } else if (++run > kLongestRun && !c.isLowSurrogate()) {
            fitted += kZeroWidthSpace;
            run = 1;
        }
        fitted += c;
    }
    return fitted;
}

void showPlainLabels(QWidget* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        // An icon is a label without text.
        if (!label->text().isEmpty())
            label->setWordWrap(true);
    }
}

void showQuotedLabels(QWidget* dialog) {
    showPlainLabels(dialog);
    QStringList cut;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        const QString text = label->text();
        const QString fitted = fittedText(text);
        if (fitted != text)
            label->setText(fitted);
        if (boundedLines(text, kShownLines, kShownCharacters) != text)
            cut.append(text);
    }
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box && !cut.isEmpty() && box->detailedText().isEmpty())
        box->setDetailedText(boundedText(cut.join(QStringLiteral("\n\n"))));
}

QString plainToolTip(const QString& text) {
    const QString fitted = fittedText(text);
    if (!Qt::mightBeRichText(fitted) && !hasLongLine(fitted))
        return fitted;
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(fitted.toHtmlEscaped());
}

QString htmlQuoted(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace kivo::studio
