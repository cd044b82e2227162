/*
 * Derives the paths of a chunk's two files from its pair range alone.
 */
#include "storage/chunk_files.h"

#include <QDir>

namespace kivo::storage {

ChunkFiles chunkFilesFor(const QString& folder, std::int64_t first, std::int64_t end) {
    // Zero padding keeps names in numeric order up to nine digits: 0 and 250 give
    // pairs-000000000-000000250.
    const QString base = QStringLiteral("pairs-%1-%2")
                             .arg(qlonglong(first), 9, 10, QLatin1Char('0'))
                             .arg(qlonglong(end), 9, 10, QLatin1Char('0'));
    const QDir dir(folder);
    return ChunkFiles{dir.filePath(base + QStringLiteral(".rows.parquet")),
                      dir.filePath(base + QStringLiteral(".sums.parquet"))};
}

} // namespace kivo::storage
