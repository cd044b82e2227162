#include "grid/wire/cbor_reader.h"

#include <QCborValue>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <limits>

namespace kivo::grid {

namespace {

constexpr quint64 kLargestInteger = std::numeric_limits<qint64>::max();

} // namespace

quint64 cborHeadArgument(const char* at, quint8 info) {
    switch (info) {
    case 24:
        return static_cast<quint8>(*at);
    case 25:
        return qFromBigEndian<quint16>(at);
    case 26:
        return qFromBigEndian<quint32>(at);
    default:
        return qFromBigEndian<quint64>(at);
    }
}

// Moves only on success.
bool CborReader::head(quint8 major, quint64& argument) {
    if (m_next == m_end)
        return false;
    const auto initial = static_cast<quint8>(*m_next);
    if (initial >> 5 != major)
        return false;
    const quint8 info = initial & 0x1f;
    if (info < 24) {
        argument = info;
        ++m_next;
        return true;
    }
    // 28 to 30 are reserved and 31 is an indefinite length.
    if (info > 27)
        return false;
    const qsizetype width = qsizetype{1} << (info - 24);
    if (left() - 1 < width)
        return false;
    argument = cborHeadArgument(m_next + 1, info);
    m_next += 1 + width;
    return true;
}

// Every element or entry takes at least one byte, so a count beyond the bytes left is cut short;
// refusing it here keeps callers from reserving room for it.
bool CborReader::map(quint64& entries) {
    return head(cborMajor::map, entries) && entries <= static_cast<quint64>(left());
}

bool CborReader::array(quint64& elements) {
    return head(cborMajor::array, elements) && elements <= static_cast<quint64>(left());
}

bool CborReader::integer(std::int64_t& value) {
    quint64 argument = 0;
    if (head(cborMajor::unsignedInteger, argument)) {
        value = static_cast<std::int64_t>(argument);
        return argument <= kLargestInteger;
    }
    if (head(cborMajor::negativeInteger, argument)) {
        // -1 - argument, which is ~argument in two's complement.
        value = static_cast<std::int64_t>(~argument);
        return argument <= kLargestInteger;
    }
    return false;
}

bool CborReader::real(double& value) {
    if (left() < 9 || static_cast<quint8>(*m_next) != 0xfb)
        return false;
    value = std::bit_cast<double>(qFromBigEndian<quint64>(m_next + 1));
    m_next += 9;
    return true;
}

bool CborReader::boolean(bool& value) {
    if (m_next == m_end)
        return false;
    const auto item = static_cast<quint8>(*m_next);
    if (item != 0xf4 && item != 0xf5)
        return false;
    value = item == 0xf5;
    ++m_next;
    return true;
}

bool CborReader::null() {
    if (m_next == m_end || static_cast<quint8>(*m_next) != 0xf6)
        return false;
    ++m_next;
    return true;
}

bool CborReader::text(QString& value) {
    const char* item = m_next;
    quint64 size = 0;
    if (!head(cborMajor::textString, size) || size > static_cast<quint64>(left()))
        return false;
    const char* bytes = m_next;
    m_next += size;
    if (std::all_of(bytes, m_next, [](char c) { return static_cast<quint8>(c) < 0x80; })) {
        value = QString::fromLatin1(bytes, static_cast<qsizetype>(size));
        return true;
    }
    // Beyond ASCII, Qt's own decoder judges the UTF-8, so a text is accepted exactly when a
    // message decoded the general way would be.
    QCborParserError error;
    const QCborValue decoded =
        QCborValue::fromCbor(QByteArray::fromRawData(item, m_next - item), &error);
    if (error.error != QCborError::NoError || !decoded.isString())
        return false;
    value = decoded.toString();
    return true;
}

bool CborReader::bytes(QByteArrayView& value) {
    quint64 size = 0;
    if (!head(cborMajor::byteString, size) || size > static_cast<quint64>(left()))
        return false;
    value = QByteArrayView(m_next, static_cast<qsizetype>(size));
    m_next += size;
    return true;
}

bool CborReader::match(QByteArrayView items) {
    if (left() < items.size() || !std::equal(items.begin(), items.end(), m_next))
        return false;
    m_next += items.size();
    return true;
}

} // namespace kivo::grid
