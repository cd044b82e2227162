// The task half of a link: progress reports and results, as a partial-result map or as the
// bytes of two chunk files.

#include "grid/run/link.h"

#include "core/file_io.h"
#include "grid/run/grid_run.h"
#include "grid/wire/task_messages.h"
#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"

#include <QFile>

namespace kivo::grid {

namespace {

// The partial of a chunk result for the task [first, end), read back from the two files it is
// written to. Files that do not give an accepted result are removed again, so the chunk folder
// holds only accepted results.
Outcome<analysis::StudyPartial> partialFromChunk(const QString& chunkFolder, qint64 first,
                                                 qint64 end, const QCborMap& chunk,
                                                 const analysis::StudyInputs& inputs) {
    if (chunkFolder.isEmpty())
        return fail(QStringLiteral("sent a chunk that was not requested"));
    const storage::ChunkFiles files = storage::chunkFilesFor(chunkFolder, first, end);
    const ChunkContent content = ChunkContent::read(chunk);
    const auto refuse = [&files](const QString& error) {
        QFile::remove(files.rowsPath);
        QFile::remove(files.sumsPath);
        return fail(error);
    };
    if (const QString error = io::writeFileAtomic(files.rowsPath, content.rows); !error.isEmpty())
        return refuse(error);
    if (const QString error = io::writeFileAtomic(files.sumsPath, content.sums); !error.isEmpty())
        return refuse(error);
    Outcome<analysis::StudyPartial> partial =
        storage::readChunk(files, first, end, storage::ChunkShape::of(inputs));
    if (!partial)
        return refuse(partial.error);
    return partial;
}

} // namespace

void Link::onProgress(const QCborMap& message) {
    if (busy) {
        const ProgressMessage progress = ProgressMessage::read(message);
        setDetail(progress.activity);
        if (progress.done != taskDone)
            lastProgress.start();
        taskDone = progress.done;
    }
    run->reportProgress();
}

void Link::onResult(ReceivedMessage& message) {
    const ResultMessage result = ResultMessage::read(message.message);
    if (!busy || result.task != taskId)
        return fail(QStringLiteral("sent a result for an unknown task"));
    Outcome<analysis::StudyPartial> partial =
        result.chunk ? partialFromChunk(run->options.chunkFolder, taskFirst, taskEnd,
                                        result.payload, run->inputs)
                     : *std::move(message.partial);
    if (!partial)
        return fail(failureText(partial.error));
    // Only the studio cancels, and it reads nothing once it has: a cancelled partial now would
    // turn the whole run into a cancelled one.
    if (partial->cancelled)
        return fail(QStringLiteral("returned a cancelled result"));
    run->taskDone(*this, *std::move(partial), std::move(message.sums));
}

} // namespace kivo::grid
