/*
 * Walks a value tree depth first into a stream writer, so that a double at any depth, even as a
 * map key, goes through the writer's own append and not through QCborValue::toCbor.
 */
#include "grid/wire/cbor_encoding.h"

#include <QCborArray>
#include <QCborMap>

namespace kivo::grid {

void writeCbor(QCborStreamWriter& writer, const QCborValue& value) {
    if (value.isDouble()) {
        writer.append(value.toDouble());
    } else if (value.isMap()) {
        const QCborMap map = value.toMap();
        // Giving the size makes the map definite-length, so exactly that many key and value pairs
        // must follow before endMap.
        writer.startMap(map.size());
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            writeCbor(writer, entry.key());
            writeCbor(writer, entry.value());
        }
        writer.endMap();
    } else if (value.isArray()) {
        const QCborArray array = value.toArray();
        writer.startArray(array.size());
        for (const QCborValue& element : array)
            writeCbor(writer, element);
        writer.endArray();
    } else if (value.isTag()) {
        // Writes only the tag's head; the tagged value has to follow at once.
        writer.append(value.tag());
        writeCbor(writer, value.taggedValue());
    } else {
        // Leaves that hold no double are encoded by Qt itself, straight from their storage.
        value.toCbor(writer);
    }
}

QByteArray encodeCbor(const QCborValue& value) {
    QByteArray bytes;
    QCborStreamWriter writer(&bytes);
    writeCbor(writer, value);
    return bytes;
}

} // namespace kivo::grid
