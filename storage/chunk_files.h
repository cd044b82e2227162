#pragma once

#include <QString>

#include <cstdint>

namespace kivo::storage {

// The two Parquet files of one chunk: the partial result of a range of pairs. Both files always
// lie in the same folder.
struct ChunkFiles {
    QString rowsPath;
    QString sumsPath;
};

// The files of the range [first, end) in `folder`: "pairs-<first>-<end>.rows.parquet" and
// ".sums.parquet", each number at least nine digits wide. Pure; creates nothing.
ChunkFiles chunkFilesFor(const QString& folder, std::int64_t first, std::int64_t end);

} // namespace kivo::storage
