#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace kivo::studio {

// Colours JSON one line at a time: object keys, string values, numbers, the keywords true,
// false and null, and the structural punctuation, with one colour set for light and one for
// dark palettes (chosen once, at construction). No state is carried from line to line.
class JsonHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit JsonHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat key_;
    QTextCharFormat string_;
    QTextCharFormat number_;
    QTextCharFormat keyword_;
    QTextCharFormat punctuation_;
};

} // namespace kivo::studio
