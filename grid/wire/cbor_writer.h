#pragma once

// A CBOR writer for the messages the grid sends in bulk, straight into one growing buffer with no
// value tree and no allocation per value. It writes what Qt's own encoder writes for the same
// values (see encodeCbor): definite lengths, integers and lengths in their shortest form, texts as
// UTF-8, and every double as an 8-byte double, bit for bit. Not thread-safe; one writer per
// message.

#include "grid/wire/cbor_major.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QtEndian>

#include <bit>
#include <cstdint>
#include <cstring>

namespace kivo::grid {

class CborWriter {
public:
    // `expectedSize` is a guess of the final size; the buffer grows past it as needed.
    explicit CborWriter(qsizetype expectedSize = 0);

    void startMap(quint64 entries) { head(cborMajor::map, entries); }
    void startArray(quint64 elements) { head(cborMajor::array, elements); }
    void integer(qint64 value) {
        // A negative n is written as -1 - n, which is ~n as an unsigned number.
        if (value >= 0)
            head(cborMajor::unsignedInteger, static_cast<quint64>(value));
        else
            head(cborMajor::negativeInteger, ~static_cast<quint64>(value));
    }
    void real(double value) {
        char* out = room(9);
        out[0] = static_cast<char>(0xfb);
        qToBigEndian(std::bit_cast<quint64>(value), out + 1);
    }
    void boolean(bool value) { *room(1) = static_cast<char>(value ? 0xf5 : 0xf4); }
    void null() { *room(1) = static_cast<char>(0xf6); }
    void text(QStringView value);
    void bytes(QByteArrayView value) { copy(bytesOfSize(value.size()), value); }
    // Writes the head of a byte string of `size` bytes and returns where its bytes go.
    char* bytesOfSize(qsizetype size) {
        head(cborMajor::byteString, static_cast<quint64>(size));
        return room(size);
    }
    // Appends bytes as they are: items already encoded, or the header of the frame they go in.
    void append(QByteArrayView bytes) { copy(room(bytes.size()), bytes); }

    // The bytes written; the writer is empty afterwards.
    QByteArray take();

private:
    void head(quint8 major, quint64 argument) {
        const auto initial = static_cast<char>(major << 5);
        if (argument < 24) {
            *room(1) = static_cast<char>(initial | argument);
        } else if (argument <= 0xff) {
            char* out = room(2);
            out[0] = static_cast<char>(initial | 24);
            out[1] = static_cast<char>(argument);
        } else if (argument <= 0xffff) {
            char* out = room(3);
            out[0] = static_cast<char>(initial | 25);
            qToBigEndian(static_cast<quint16>(argument), out + 1);
        } else if (argument <= 0xffffffff) {
            char* out = room(5);
            out[0] = static_cast<char>(initial | 26);
            qToBigEndian(static_cast<quint32>(argument), out + 1);
        } else {
            char* out = room(9);
            out[0] = static_cast<char>(initial | 27);
            qToBigEndian(argument, out + 1);
        }
    }

    // Where the next `size` bytes go; they count as written.
    char* room(qsizetype size) {
        if (m_end - m_next < size)
            grow(size);
        char* at = m_next;
        m_next += size;
        return at;
    }
    void grow(qsizetype size);

    static void copy(char* to, QByteArrayView from) {
        if (!from.isEmpty())
            std::memcpy(to, from.data(), static_cast<std::size_t>(from.size()));
    }

    QByteArray m_bytes;
    char* m_begin = nullptr; // the buffer's first byte, null until it is first grown
    char* m_next = nullptr;
    char* m_end = nullptr;
};

} // namespace kivo::grid
