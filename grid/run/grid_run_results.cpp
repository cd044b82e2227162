// What a grid run does with accepted results, progress reports and machine status.

#include "grid/run/grid_run.h"

#include "grid/run/link.h"
#include "storage/chunk_files.h"
#include "storage/chunk_writer.h"

#include <QFile>

#include <exception>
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
    reportProgress();
    // The link computes its next range while the studio adds up the sums of this one.
    if (donePairs < totalPairs)
        dispatch(link);
    try {
        sums.take(partials.last(), std::move(received));
    } catch (const std::exception& overflow) {
        return fail(QString::fromUtf8(overflow.what()));
    }
    if (donePairs == totalPairs)
        finish(false);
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
