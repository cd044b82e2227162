#pragma once

// What a received payload may make Qt's general CBOR decoder (QCborValue) hold. That decoder
// makes room for every array and map as its head declares it, and builds a value of about a
// hundred bytes for each container, however short its bytes: a few kilobytes of nested arrays
// that end early take a gigabyte of address space, and a large frame of one-element arrays many
// times its size. The payload's first item is therefore walked first, without building anything,
// and refused unless it is whole, nested at most maximumCborNesting deep, and the values the
// decoder would build for it take at most decodingCostPerByte bytes per byte of payload (plus
// decodingAllowance), and at most the budget its caller gives. Pure functions; safe on any thread.

#include <QByteArrayView>
#include <QString>

#include <limits>

namespace kivo::grid {

// The deepest any grid message nests its arrays, maps and tags is 6 (a result's partial, a row, a
// band, its values); this leaves room for messages to come.
inline constexpr int maximumCborNesting = 32;

// The bytes the general decoder may take for each byte of a payload, and besides for any payload.
// The grid's messages take from 2 (doubles) to about 8 (short texts in small maps) bytes per byte.
inline constexpr qint64 decodingCostPerByte = 16;
inline constexpr qint64 decodingAllowance = 1048576;

// Why the first CBOR item of `payload` must not be decoded, worded to follow "Malformed message: ":
// Qt's own texts where the item is cut short or not well-formed, else that it nests too deep or
// holds too many items for its size. Empty when it may be decoded. Bytes after the first item are
// not looked at. `budget` bounds the cost besides the payload's size.
QString cborDecodingRefusal(QByteArrayView payload,
                            qint64 budget = std::numeric_limits<qint64>::max());

} // namespace kivo::grid
