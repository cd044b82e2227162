#include "grid/wire/cbor_writer.h"

#include <algorithm>
#include <utility>

namespace kivo::grid {

CborWriter::CborWriter(qsizetype expectedSize) {
    if (expectedSize > 0)
        grow(expectedSize);
}

void CborWriter::text(QStringView value) {
    // Texts of results are nearly always ASCII, whose UTF-8 is one byte per character.
    const bool ascii =
        std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray utf8 = value.toUtf8();
        head(cborMajor::textString, static_cast<quint64>(utf8.size()));
        copy(room(utf8.size()), utf8);
        return;
    }
    head(cborMajor::textString, static_cast<quint64>(value.size()));
    char* out = room(value.size());
    for (const QChar c : value)
        *out++ = static_cast<char>(c.unicode());
}

void CborWriter::grow(qsizetype size) {
    const qsizetype used = m_next - m_begin;
    // Doubling keeps the copies of a growing message to about its final size in all.
    const qsizetype wanted = std::max(used + size, 2 * m_bytes.size());
    // The first buffer is of the size asked for, without Qt's rounding up for growth: a large
    // message then stays clear of the allocator's threshold for fresh memory of its own.
    if (m_bytes.isNull())
        m_bytes = QByteArray(wanted, Qt::Uninitialized);
    else
        m_bytes.resize(wanted);
    m_begin = m_bytes.data();
    m_next = m_begin + used;
    m_end = m_begin + m_bytes.size();
}

QByteArray CborWriter::take() {
    m_bytes.truncate(m_next - m_begin);
    m_begin = nullptr;
    m_next = nullptr;
    m_end = nullptr;
    return std::exchange(m_bytes, QByteArray());
}

} // namespace kivo::grid
