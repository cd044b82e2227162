/*
 * Writes a chunk's rows and sums to files in a temporary folder and loads them through
 * storage::readChunk, so in-memory bytes pass the same reader as a chunk on disk.
 */
#include "grid/tests/support/chunk_content.h"

#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"

#include <QFile>
#include <QTemporaryDir>

namespace kivo::grid::test {

Outcome<analysis::StudyPartial> readChunkContent(const ChunkContent& content,
                                                 const analysis::StudyInputs& study, qint64 first,
                                                 qint64 end) {
    // Deleted with its files on return, after readChunk has produced the result.
    QTemporaryDir folder;
    const storage::ChunkFiles files = storage::chunkFilesFor(folder.path(), first, end);
    for (const auto& [path, bytes] :
         {std::pair{files.rowsPath, content.rows}, {files.sumsPath, content.sums}}) {
        // Closed at the end of each pass, which flushes buffered bytes before readChunk opens the
        // file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return fail(QStringLiteral("Cannot write %1").arg(path));
    }
    return storage::readChunk(files, first, end, storage::ChunkShape::of(study));
}

} // namespace kivo::grid::test
