// How a grid run takes in large results: one link at a time, and only a result that is added at
// once or is the one left waiting in memory for the ranges before it. The others stay in the
// network and their workers, so the studio holds two results at most, whatever the number of
// workers; one that keeps chunk files holds one, as the results that wait do so in their files.

#include "grid/run/grid_run.h"

#include "analysis/study_memory.h"
#include "grid/run/link.h"

#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace kivo::grid {

namespace {

bool isLargeResult(qint64 frameLength) {
    return frameLength > qint64(analysis::kResultReadWindow);
}

} // namespace

bool GridRun::mayTakeIn(Link& link) {
    const qint64 length = link.nextFrameLength();
    if (intake == &link || !isLargeResult(length))
        return true;
    if (intake != nullptr || !mayHold(link)) {
        link.waiting = true;
        return false;
    }
    intake = &link;
    // Room for the whole frame at once: grown piece by piece, it would leave the room of each
    // smaller copy behind in the allocator. A frame above the reader's limit is refused instead.
    if (length <= link.reader.maxFrame)
        link.reader.buffer.reserve(frameHeaderSize + length);
    link.socket->setReadBufferSize(0);
    return true;
}

bool GridRun::mayHold(const Link& link) const {
    if (!link.busy || link.taskFirst == sums.nextPair() || !sums.holdsWaiting())
        return true;
    // When the range the waiting sums need is out on no link, this link must be freed for it.
    return std::none_of(links.cbegin(), links.cend(), [this](const std::unique_ptr<Link>& other) {
        return !other->failed && other->busy && other->taskFirst == sums.nextPair();
    });
}

void GridRun::tookIn(Link& link) {
    if (intake == &link && !isLargeResult(link.nextFrameLength())) {
        intake = nullptr;
        link.socket->setReadBufferSize(qint64(analysis::kResultReadWindow));
    }
    // What the link handled may have added the ranges that results wait for, or freed it.
    if (intake == nullptr)
        wakeWaiting();
}

void GridRun::wakeWaiting() {
    for (const std::unique_ptr<Link>& link : links) {
        if (!std::exchange(link->waiting, false))
            continue;
        // The time it waited on the studio was no silence of its worker's.
        link->lastHeard.start();
        link->lastProgress.start();
        // Its socket tells of no bytes it holds already.
        QMetaObject::invokeMethod(
            link.get(), [waiting = link.get()] { waiting->onReadyRead(); }, Qt::QueuedConnection);
    }
}

} // namespace kivo::grid
