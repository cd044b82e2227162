#include "grid/wire/cbor_bounds.h"

#include "grid/wire/cbor_reader.h"

#include <QCborError>

#include <algorithm>
#include <array>
#include <optional>

namespace kivo::grid {

namespace {

constexpr quint8 kIndefinite = 31;
constexpr quint8 kBreak = 0xff;

// What the general decoder builds, in bytes, as measured with Qt 6.4 and rounded up: a value's
// slot in its container, more once a container outgrows the room made for it ahead; each array,
// map or tag, empty ones too; each text or byte string, whose bytes may stand twice in the
// decoder's buffer while it grows.
constexpr qint64 kSlot = 16;
constexpr qint64 kGrownSlot = 40;
constexpr quint64 kRoomMadeAhead = 1024 * 1024 - 1;
constexpr qint64 kContainer = 160;
constexpr qint64 kString = 48;
constexpr qint64 kStringByte = 2;

QString qtText(QCborError::Code code) {
    return QCborError{code}.toString();
}

// One array, map or tag not yet complete.
struct Level {
    quint64 items = 0; // still to come; of an indefinite array or map, those seen so far
    bool indefinite = false;
    bool map = false;
};

// One walk over the first item of a payload, keeping the decoder's cost.
class Walk {
public:
    Walk(QByteArrayView payload, qint64 budget)
        : m_next(reinterpret_cast<const quint8*>(payload.data())), m_end(m_next + payload.size()),
          m_size(payload.size()),
          m_budget(std::min(decodingCostPerByte * m_size + decodingAllowance, budget)) {}

    QString run();

private:
    quint64 left() const { return static_cast<quint64>(m_end - m_next); }
    // The argument of a head whose initial byte was read.
    QString argument(quint8 major, quint8 info, quint64& value);
    // Moves past the bytes of a definite string of `size` bytes.
    QString skip(quint64 size);
    // Moves past the chunks of an indefinite string up to its break.
    QString chunks(quint8 major);
    // The item of `major` and `info` whose initial byte was read opens a level, or is complete.
    QString item(quint8 major, quint8 info, std::optional<Level>& opened);
    QString tooLarge() const {
        return QStringLiteral("too many items for a payload of %1 bytes.").arg(m_size);
    }

    const quint8* m_next;
    const quint8* m_end;
    qsizetype m_size;
    qint64 m_budget;
    qint64 m_cost = kSlot; // the payload's own value
};

QString Walk::argument(quint8 major, quint8 info, quint64& value) {
    if (info < 24) {
        value = info;
        return {};
    }
    // 28 to 30 are reserved; 31 (indefinite, or a break) is the caller's.
    if (info > 27)
        return qtText(major == cborMajor::simple ? QCborError::UnknownType
                                                 : QCborError::IllegalNumber);
    const quint64 width = quint64{1} << (info - 24);
    if (left() < width)
        return qtText(QCborError::EndOfFile);
    value = cborHeadArgument(reinterpret_cast<const char*>(m_next), info);
    m_next += width;
    return {};
}

QString Walk::skip(quint64 size) {
    if (size > left())
        return qtText(QCborError::EndOfFile);
    m_next += size;
    m_cost += kStringByte * static_cast<qint64>(size);
    return {};
}

QString Walk::chunks(quint8 major) {
    m_cost += kString;
    for (;;) {
        if (m_next == m_end)
            return qtText(QCborError::EndOfFile);
        const quint8 initial = *m_next++;
        if (initial == kBreak)
            return {};
        if (initial >> 5 != major)
            return qtText(QCborError::IllegalType);
        quint64 size = 0;
        QString error = (initial & 0x1f) == kIndefinite ? qtText(QCborError::IllegalNumber)
                                                        : argument(major, initial & 0x1f, size);
        if (error.isEmpty())
            error = skip(size);
        if (!error.isEmpty())
            return error;
        m_cost += kSlot;
        if (m_cost > m_budget)
            return tooLarge();
    }
}

QString Walk::item(quint8 major, quint8 info, std::optional<Level>& opened) {
    if (info == kIndefinite) {
        if (major == cborMajor::byteString || major == cborMajor::textString)
            return chunks(major);
        if (major != cborMajor::array && major != cborMajor::map)
            return qtText(QCborError::IllegalNumber);
        m_cost += kContainer;
        opened = Level{0, true, major == cborMajor::map};
        return {};
    }
    quint64 value = 0;
    if (QString error = argument(major, info, value); !error.isEmpty())
        return error;
    if (major == cborMajor::byteString || major == cborMajor::textString) {
        m_cost += kString;
        return skip(value);
    }
    if (major == cborMajor::tag) {
        // The decoder keeps a tag and its value as a container of two.
        m_cost += kContainer + 2 * kSlot;
        opened = Level{1, false, false};
        return {};
    }
    if (major != cborMajor::array && major != cborMajor::map)
        return {}; // integers, simple values and floating-point numbers
    // Every item takes at least one byte, so a longer count is cut short: the decoder would make
    // room for it all the same.
    if (value > left() || (major == cborMajor::map && 2 * value > left()))
        return qtText(QCborError::EndOfFile);
    const quint64 items = major == cborMajor::map ? 2 * value : value;
    m_cost +=
        kContainer + static_cast<qint64>(items) * (items < kRoomMadeAhead ? kSlot : kGrownSlot);
    if (items > 0)
        opened = Level{items, false, major == cborMajor::map};
    return {};
}

QString Walk::run() {
    std::array<Level, maximumCborNesting> levels;
    int depth = 0;
    for (;;) {
        if (m_cost > m_budget)
            return tooLarge();
        if (m_next == m_end)
            return qtText(QCborError::EndOfFile);
        const quint8 initial = *m_next++;
        if (initial == kBreak) {
            // Ends an indefinite array, or a map after a value.
            if (depth == 0 || !levels[depth - 1].indefinite ||
                (levels[depth - 1].map && levels[depth - 1].items % 2 != 0))
                return qtText(QCborError::UnexpectedBreak);
            --depth;
        } else {
            std::optional<Level> opened;
            if (QString error = item(initial >> 5, initial & 0x1f, opened); !error.isEmpty())
                return error;
            if (opened) {
                if (depth == maximumCborNesting) {
                    return QStringLiteral("arrays, maps and tags nested more than %1 deep.")
                        .arg(maximumCborNesting);
                }
                levels[depth++] = *opened;
                continue;
            }
        }
        // An item is complete: count it in its container, and so on up while that completes it.
        while (depth > 0) {
            Level& open = levels[depth - 1];
            if (open.indefinite) {
                ++open.items;
                m_cost += kGrownSlot;
                break;
            }
            if (--open.items > 0)
                break;
            --depth;
        }
        if (depth == 0)
            return m_cost > m_budget ? tooLarge() : QString();
    }
}

} // namespace

QString cborDecodingRefusal(QByteArrayView payload, qint64 budget) {
    return Walk(payload, budget).run();
}

} // namespace kivo::grid
