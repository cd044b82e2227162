#pragma once

#include <QByteArray>
#include <QString>

namespace kivo::studio::test {

// The bytes of a file, or "<missing>" when it cannot be read.
QByteArray fileContent(const QString& path);

} // namespace kivo::studio::test
