// The task half of a link: progress reports and results, as a partial-result map or as the
// bytes of two chunk files.

#include "grid/run/link.h"

#include "core/file_io.h"
#include "grid/run/grid_run.h"
#include "grid/wire/task_messages.h"
#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"

#include <QFile>

#include <functional>

namespace kivo::grid {

namespace {

// The partial of a chunk result for the task [first, end): its files' bytes `rows` and `sums`
// are written to the two files, then let go of through `release` before the files are read back,
// so the result's bytes and its rebuilt sums are not held at once. Files that do not give an
// accepted result are removed again, so the chunk folder holds only accepted results.
Outcome<analysis::StudyPartial> partialFromChunk(const QString& chunkFolder, qint64 first,
                                                 qint64 end, QByteArrayView rows,
                                                 QByteArrayView sums,
                                                 const std::function<void()>& release,
                                                 const analysis::StudyInputs& inputs) {
    if (chunkFolder.isEmpty())
        return fail(QStringLiteral("sent a chunk that was not requested"));
    const storage::ChunkFiles files = storage::chunkFilesFor(chunkFolder, first, end);
    const auto refuse = [&files](const QString& error) {
        QFile::remove(files.rowsPath);
        QFile::remove(files.sumsPath);
        return fail(error);
    };
    const auto written = [](const QString& path, QByteArrayView bytes) {
        return io::writeFileAtomic(path, QByteArray::fromRawData(bytes.data(), bytes.size()));
    };
    if (const QString error = written(files.rowsPath, rows); !error.isEmpty())
        return refuse(error);
    if (const QString error = written(files.sumsPath, sums); !error.isEmpty())
        return refuse(error);
    release();
    Outcome<analysis::StudyPartial> partial =
        storage::readChunk(files, first, end, storage::ChunkShape::of(inputs));
    if (!partial)
        return refuse(partial.error);
    return partial;
}

// The partial of a result in its chunk form, left in its received bytes or in its message's map.
Outcome<analysis::StudyPartial> partialFromChunk(const QString& chunkFolder, qint64 first,
                                                 qint64 end, ReceivedMessage& message,
                                                 ResultMessage& result,
                                                 const analysis::StudyInputs& inputs) {
    if (message.chunk)
        return partialFromChunk(
            chunkFolder, first, end, message.chunk->rows, message.chunk->sums,
            [&message] { message.chunk.reset(); }, inputs);
    ChunkContent content = ChunkContent::read(result.payload);
    return partialFromChunk(
        chunkFolder, first, end, content.rows, content.sums,
        [&] {
            content = {};
            result.payload = {};
            message.message = {};
        },
        inputs);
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
    ResultMessage result = ResultMessage::read(message.message);
    if (!busy || result.task != taskId)
        return fail(QStringLiteral("sent a result for an unknown task"));
    Outcome<analysis::StudyPartial> partial =
        message.chunk || result.chunk ? partialFromChunk(run->options.chunkFolder, taskFirst,
                                                         taskEnd, message, result, run->inputs)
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
