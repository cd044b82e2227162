#pragma once

#include <QString>

namespace kivo {

// Texts that come from a file or from another process are cut before anything holds or shows
// them, so that a value of megabytes costs no more than a paragraph. A cut text keeps its start
// and says, at its end, how long it was.

// The most characters of one such text that is kept (a failure, an outcome, a cell).
inline constexpr qsizetype kTextLimit = 4096;

// `text` unchanged, or when longer than `limit` characters, its start and a note that it was
// cut, `limit` characters or fewer in all. A limit below the note's length keeps the note alone.
QString boundedText(const QString& text, qsizetype limit = kTextLimit);

// `text` for a label or a box: its first lines, no more than `maxLines` of them and no more
// than `maxCharacters` characters in all, the line that passes that bound cut (boundedText),
// and when lines are left out a last line that counts them. Costs time in the text's length.
QString boundedLines(const QString& text, qsizetype maxLines, qsizetype maxCharacters);

} // namespace kivo
