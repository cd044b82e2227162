#pragma once

#include <QCborMap>
#include <QStringList>

namespace kivo::grid::test {

// The keys of a map in the order they were written.
inline QStringList keysOf(const QCborMap& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.append(it.key().toString());
    return keys;
}

} // namespace kivo::grid::test
