#pragma once

// A reader of the CBOR items the grid's bulk messages are made of, over bytes it never reads past:
// definite-length maps, arrays, text and byte strings, integers (with heads of any width), 8-byte
// doubles, false, true and null. Any other item (indefinite lengths, tags, other simple values,
// shorter floats) and any item cut short fails to read, and the caller then decodes the bytes the
// general way (QCborValue), which knows every form and gives the failure texts. Not thread-safe.

#include "grid/wire/cbor_major.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace kivo::grid {

// The argument that follows the initial byte of a head whose additional information `info` is
// 24 to 27: the 1, 2, 4 or 8 big-endian bytes at `at`, which the caller has checked are there.
quint64 cborHeadArgument(const char* at, quint8 info);

class CborReader {
public:
    explicit CborReader(QByteArrayView bytes) : m_next(bytes.begin()), m_end(bytes.end()) {}

    bool atEnd() const { return m_next == m_end; }
    // The bytes not yet read.
    qsizetype left() const { return m_end - m_next; }

    // Each reads one item of its kind and moves past it. When the next item is of another kind
    // or cut short, it answers false and the reader must not be used further.
    bool map(quint64& entries);
    bool array(quint64& elements);
    bool integer(std::int64_t& value);
    bool real(double& value);
    bool boolean(bool& value);
    bool text(QString& value);
    bool bytes(QByteArrayView& value);

    // Moves past a null and answers true; answers false and stays where it is otherwise.
    bool null();
    // Moves past the next bytes when they are exactly `items` (an encoded key, say).
    bool match(QByteArrayView items);

private:
    bool head(quint8 major, quint64& argument);

    const char* m_next;
    const char* m_end;
};

} // namespace kivo::grid
