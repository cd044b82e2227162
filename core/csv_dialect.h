#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>

// What the CSV document's reader and the model point file's byte scanner must decide alike.
namespace kivo::csv {

// The separator that occurs most often outside quotes on the first record; ties go to the
// earlier of comma, semicolon, tab, bar, and a record with none of them is comma separated.
// The bytes form looks at ASCII bytes only, which is all the separators and quotes are.
QChar detectDelimiter(QStringView text);
QChar detectDelimiter(QByteArrayView bytes);

// The failure of padding `records` records holding `cells` cells in all to the widest record's
// `width` cells, or an empty text when the padding stays within its bound.
QString paddingProblem(std::int64_t records, std::int64_t cells, std::int64_t width);

} // namespace kivo::csv
