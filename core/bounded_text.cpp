/*
 * Shortens texts by characters or by lines; boundedLines passes each line through boundedText with
 * whatever is left of the character budget.
 */
#include "core/bounded_text.h"

#include <QLocale>
#include <QStringList>
#include <QStringView>

#include <algorithm>

namespace kivo {

QString boundedText(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    // The note counts toward the limit, so a text bounded once stays as it is.
    const QString note = QStringLiteral("\u2026 [cut: %1 characters in all]")
                             .arg(QLocale().toString(qlonglong(text.size())));
    qsizetype kept = std::max<qsizetype>(0, limit - note.size());
    // Cutting between the halves of a surrogate pair would leave a lone half, so the high one goes
    // too.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + note;
}

QString boundedLines(const QString& text, qsizetype maxLines, qsizetype maxCharacters) {
    QStringList lines;
    qsizetype left = maxCharacters;
    qsizetype start = 0;
    while (start <= text.size() && lines.size() < maxLines && left > 0) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        lines.append(boundedText(text.sliced(start, end - start), left));
        // The extra one pays for the line break: of 10 characters, "abcd" leaves 5.
        left -= lines.last().size() + 1;
        start = end + 1;
    }
    // After an unterminated last line, start is one past the size, hence the min.
    const QStringView rest = QStringView(text).sliced(std::min(start, text.size()));
    if (start <= text.size() && rest.isEmpty()) {
        lines.append(QString()); // the text's own last line end
    } else if (start <= text.size()) {
        // An unterminated last line counts too: "b\nc" is one break plus one, 2 lines.
        const qsizetype count = rest.count(u'\n') + (rest.endsWith(u'\n') ? 0 : 1);
        lines.append(QStringLiteral("\u2026 [lines left out: %1]")
                         .arg(QLocale().toString(qlonglong(count))));
    }
    return lines.join(u'\n');
}

} // namespace kivo
