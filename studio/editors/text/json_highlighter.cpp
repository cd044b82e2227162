/*
 * Scans a line from left to right and gives each token its format: the first character picks the
 * token's kind, the branch finds its end, and the scan goes on from there. Nothing checks the JSON
 * grammar, so a half-typed line is still coloured token by token.
 */
#include "studio/editors/text/json_highlighter.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

namespace kivo::studio {

namespace {

QTextCharFormat foreground(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

// Takes these in any order, so 1.5e-3 is one run.
bool isNumberPart(QChar c) {
    return c.isDigit() || c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e';
}

bool isPunctuation(QChar c) {
    return c == u'{' || c == u'}' || c == u'[' || c == u']' || c == u',' || c == u':';
}

} // namespace

JsonHighlighter::JsonHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    const QPalette palette = QGuiApplication::palette();
    // Lightness runs from 0 to 255; a Base colour in the darker half picks the dark set.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    key_ = foreground(dark ? QColor(0x9c, 0xdc, 0xfe) : QColor(0x00, 0x45, 0x8b));
    key_.setFontWeight(600);
    string_ = foreground(dark ? QColor(0xce, 0x91, 0x78) : QColor(0xa3, 0x15, 0x15));
    number_ = foreground(dark ? QColor(0xb5, 0xce, 0xa8) : QColor(0x09, 0x86, 0x58));
    keyword_ = foreground(dark ? QColor(0x56, 0x9c, 0xd6) : QColor(0x00, 0x00, 0xff));
    punctuation_ = foreground(palette.color(QPalette::Disabled, QPalette::Text));
}

void JsonHighlighter::highlightBlock(const QString& text) {
    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar c = text.at(i);
        if (c == u'"') {
            qsizetype end = i + 1;
            bool closed = false;
            while (end < length) {
                if (text.at(end) == u'\\') {
                    // Steps over the backslash and the character it escapes, so an escaped quote
                    // does not end the string. With a backslash last on the line this lands one
                    // past the end, which the qMin() below takes back.
                    end += 2;
                    continue;
                }
                if (text.at(end++) == u'"') {
                    closed = true;
                    break;
                }
            }
            end = qMin(end, length);
            bool isKey = false;
            // A closed string is a key when the next character after any spaces is a colon, as in
            // "a" : 1.
            if (closed && end < length) {
                qsizetype next = end;
                while (next < length && text.at(next).isSpace())
                    ++next;
                isKey = next < length && text.at(next) == u':';
            }
            setFormat(int(i), int(end - i), isKey ? key_ : string_);
            i = end;
        } else if (c.isDigit() || (c == u'-' && i + 1 < length && text.at(i + 1).isDigit())) {
            qsizetype end = i + 1;
            while (end < length && isNumberPart(text.at(end)))
                ++end;
            setFormat(int(i), int(end - i), number_);
            i = end;
        } else if (isPunctuation(c)) {
            setFormat(int(i), 1, punctuation_);
            ++i;
        } else if (c.isLetter()) {
            qsizetype end = i + 1;
            while (end < length && text.at(end).isLetter())
                ++end;
            const QStringView word = QStringView(text).mid(i, end - i);
            // The whole run of letters is compared, so nullable stays uncoloured.
            if (word == u"true" || word == u"false" || word == u"null")
                setFormat(int(i), int(end - i), keyword_);
            i = end;
        } else {
            ++i;
        }
    }
}

} // namespace kivo::studio
