// What a grid run does with accepted results, progress reports and machine status.

#include "grid/run/grid_run.h"

#include "grid/run/link.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"

#include <QFile>

#include <utility>

namespace kivo::grid {

void GridRun::taskDone(Link& link, analysis::StudyPartial partial, ReceivedSums received) {
    if (partial.first != link.taskFirst || partial.end != link.taskEnd)
        return linkFailed(link, QStringLiteral("returned results for the wrong range"));
    if (keepsChunks()) {
        const storage::ChunkFiles files =
            storage::chunkFilesFor(options.chunkFolder, partial.first, partial.end);
        // A chunk result has written its files already.
        if (!QFile::exists(files.rowsPath)) {
            // The chunk files hold the partial's own sums (distinct blocks: adding cannot fail).
            std::exchange(received, {}).addTo(partial.sums);
            if (const Status written = storage::writeChunk(partial, files); !written)
                return fail(written.error);
        }
    }
    const qint64 pairs = partial.end - partial.first;
    link.busy = false;
    link.taskDone = 0;
    link.status.pairsDone += pairs;
    donePairs += pairs;
    partials.append(std::move(partial));
    senders[partials.last().first] = &link;
    reportProgress();
    // The link computes its next range while the studio adds up the sums of this one.
    if (donePairs < totalPairs)
        dispatch(link);
    if (const std::optional<RefusedSums> refused = sums.take(partials.last(), std::move(received)))
        return refuseSums(*refused);
    if (donePairs == totalPairs)
        finish(false);
}

void GridRun::refuseSums(const RefusedSums& refused) {
    if (refused.totalLost)
        return fail(QStringLiteral("The results could not be added up: %1").arg(refused.reason));
    partials.removeIf([&refused](const analysis::StudyPartial& accepted) {
        return accepted.first == refused.first;
    });
    const qint64 pairs = refused.end - refused.first;
    donePairs -= pairs;
    Link* sender = senders.extract(refused.first).mapped();
    sender->status.pairsDone -= pairs;
    // The chunk folder holds only accepted results.
    if (keepsChunks()) {
        const storage::ChunkFiles files =
            storage::chunkFilesFor(options.chunkFolder, refused.first, refused.end);
        QFile::remove(files.rowsPath);
        QFile::remove(files.sumsPath);
    }
    queue.push_front({refused.first, refused.end});
    if (!sender->failed) {
        // Hands the range on, with the link's own task, once the link has failed.
        return sender->fail(
            QStringLiteral("returned results that cannot be added to the others: %1")
                .arg(refused.reason));
    }
    for (const std::unique_ptr<Link>& other : links)
        dispatch(*other);
}

void GridRun::reportProgress() {
    if (!progress.onPair)
        return;
    qint64 running = 0;
    QString label;
    for (const std::unique_ptr<Link>& link : links) {
        if (!link->busy)
            continue;
        running += link->taskDone;
        label = QStringLiteral("%1 · %2").arg(link->status.worker, link->activity);
    }
    progress.onPair(donePairs + running, totalPairs, label);
}

void GridRun::reportMachines() {
    if (!options.onMachines)
        return;
    QList<MachineStatus> machines;
    machines.reserve(static_cast<qsizetype>(links.size()));
    for (const std::unique_ptr<Link>& link : links)
        machines.append(link->status);
    options.onMachines(machines);
}

} // namespace kivo::grid
