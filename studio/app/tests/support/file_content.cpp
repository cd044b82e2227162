/*
 * Reads a file whole, so that an empty file and an unopenable one stay distinguishable.
 */
#include "studio/app/tests/support/file_content.h"

#include <QFile>

namespace kivo::studio::test {

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace kivo::studio::test
