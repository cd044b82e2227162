#pragma once

#include "core/outcome.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>

namespace kivo::io {

// A JSON object file read with every array and object in it, the top-level object included,
// cut to its first members, so that a file of millions of entries costs what is kept, not what
// it holds: the file's bytes are read once and only the kept text is parsed.
struct PrunedJsonObject {
    QJsonObject object;
    // For each key of the top-level object whose array or object value was cut: how many
    // members it lost.
    QMap<QString, std::int64_t> leftOut;
};

// Reads the file as readJsonObject does, with the same failures, keeping at most `maxMembers`
// members of every array and object. What is left out is read only as far as needed to find
// where it ends, so a syntax error inside it may go unnoticed.
Outcome<PrunedJsonObject> readPrunedJsonObject(const QString& path, std::int64_t maxMembers);

} // namespace kivo::io
