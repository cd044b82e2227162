/*
 * Reads one figure of this process's memory from the Linux proc file system, and resets the
 * recorded peak through it.
 */
#include "pipelines/tests/support/resident_memory.h"

#include <QFile>

namespace kivo::storage::testing {

std::optional<std::int64_t> statusKilobytes(const QByteArray& key) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon makes the whole key match. "VmRSS:    1234 kB" is cut after the colon, trimmed
        // and split, giving 1234.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return std::nullopt;
}

bool resetPeakResidentSize() {
    QFile clearRefs("/proc/self/clear_refs");
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace kivo::storage::testing
