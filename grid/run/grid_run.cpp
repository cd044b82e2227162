#include "grid/run/grid_run.h"

#include "grid/run/link.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/task_messages.h"
#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"
#include "storage/parquet_writer.h"

#include <QSslSocket>

#include <algorithm>

namespace kivo::grid {

namespace {

// A time-out in seconds as the failure texts show it: 30000 ms reads 30, 1500 ms 1.5.
QString seconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0, 'g', 3);
}

} // namespace

GridRun::GridRun(const analysis::StudyInputs& studyInputs, const GridRunOptions& runOptions,
                 const analysis::StudyProgress& studyProgress)
    : inputs(studyInputs), options(runOptions), progress(studyProgress) {
    // Every accepted range is in the chunk folder: the sums that wait for the ranges before them
    // wait there, read again when their turn comes, so the studio holds none of them meanwhile.
    if (keepsChunks()) {
        sums = OrderedSums([this](qint64 first, qint64 end) -> Outcome<analysis::BatchSums> {
            Outcome<analysis::StudyPartial> chunk =
                storage::readChunk(storage::chunkFilesFor(options.chunkFolder, first, end), first,
                                   end, storage::ChunkShape::of(inputs));
            if (!chunk)
                return kivo::fail(chunk);
            return Outcome<analysis::BatchSums>::success(std::move(chunk->sums));
        });
    }
}

GridRun::~GridRun() = default;

void GridRun::fillQueue() {
    const qint64 size = options.taskPairs(totalPairs);
    for (qint64 first = 0; first < totalPairs; first += size)
        queue.push_back({first, first + std::min(size, totalPairs - first)});
}

void GridRun::linkFailed(Link& link, const QString& message) {
    if (link.busy) {
        queue.push_front({link.taskFirst, link.taskEnd});
        link.busy = false;
        link.taskDone = 0;
    }
    link.ready = false;
    link.failed = true;
    link.status.state = QStringLiteral("Failed");
    link.setDetail(message);
    failures.append(QStringLiteral("%1: %2").arg(link.status.machine, message));
    reportMachines();
    for (const std::unique_ptr<Link>& other : links) {
        if (other->ready && !other->busy)
            dispatch(*other);
    }
    // Its result is no longer read, and its range may be one that others' results wait for.
    if (intake == &link)
        intake = nullptr;
    wakeWaiting();
    const bool anyLeft =
        std::any_of(links.cbegin(), links.cend(),
                    [](const std::unique_ptr<Link>& each) { return !each->failed; });
    if (!anyLeft && donePairs < totalPairs) {
        if (error.isEmpty()) {
            error = QStringLiteral("No grid machine could finish the run:\n%1")
                        .arg(failures.join(QLatin1Char('\n')));
        }
        finish(false);
    }
}

void GridRun::dispatch(Link& link) {
    if (finished || !link.ready || link.busy)
        return;
    if (queue.empty()) {
        link.status.state = QStringLiteral("Idle");
        link.setDetail(QString());
        return reportMachines();
    }
    const PairRange range = queue.front();
    queue.pop_front();
    link.taskId = ++lastTaskId;
    link.taskFirst = range.first;
    link.taskEnd = range.end;
    link.busy = true;
    link.lastProgress.start();
    link.status.state = QStringLiteral("Running");
    link.setDetail(QStringLiteral("pairs %1–%2").arg(range.first + 1).arg(range.end));
    link.send(TaskMessage{link.taskId, range.first, range.end}.toCbor());
    // On its way now, not when the event loop next runs: the studio first adds up the sums of the
    // result that freed this link, and the worker would wait for its task all that time.
    link.socket->flush();
    reportMachines();
}

void GridRun::fail(const QString& message) {
    if (error.isEmpty())
        error = message;
    finish(false);
}

void GridRun::finish(bool wasCancelled) {
    if (finished)
        return;
    finished = true;
    cancelled = wasCancelled;
    for (const std::unique_ptr<Link>& link : links) {
        if (wasCancelled && link->busy &&
            link->socket->state() == QAbstractSocket::ConnectedState) {
            link->send(cancelMessage(link->taskId));
            link->socket->flush();
        }
        if (link->failed)
            continue;
        if (wasCancelled)
            link->status.state = QStringLiteral("Cancelled");
        else if (error.isEmpty())
            link->status.state = QStringLiteral("Done");
    }
    reportMachines();
    loop.quit();
}

void GridRun::watch() {
    for (const std::unique_ptr<Link>& link : links) {
        // A link that waits to read its result hears nothing meanwhile.
        if (link->failed || link->waiting || finished)
            continue;
        if (link->authenticated && link->lastHeard.elapsed() > options.responseTimeoutMs) {
            link->fail(
                QStringLiteral("no response for %1 s").arg(seconds(options.responseTimeoutMs)));
        } else if (link->busy && link->lastProgress.elapsed() > options.taskStallTimeoutMs) {
            link->fail(QStringLiteral("task made no progress for %1 s")
                           .arg(seconds(options.taskStallTimeoutMs)));
        } else if (link->authenticated && !link->ready &&
                   link->lastProgress.elapsed() > options.taskStallTimeoutMs) {
            // A preparation that never ends keeps sending heartbeats; it gets a task's allowance.
            link->fail(QStringLiteral("did not finish preparing the job within %1 s")
                           .arg(seconds(options.taskStallTimeoutMs)));
        }
    }
}

void GridRun::restartClocks() {
    for (const std::unique_ptr<Link>& link : links) {
        link->lastHeard.start();
        link->lastProgress.start();
    }
}

bool GridRun::keepsChunks() const {
    return !options.chunkFolder.isEmpty() && storage::hasParquetSupport();
}

QCborMap GridRun::jobMessage(bool parquet) const {
    JobMessage job;
    job.jobId = jobId;
    job.runPlan = inputs.runPlan;
    job.runConfig = inputs.runConfig;
    job.files = bundle;
    job.chunks = parquet && keepsChunks();
    return job.toCbor();
}

} // namespace kivo::grid
