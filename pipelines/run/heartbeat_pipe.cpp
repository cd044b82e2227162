/*
 * Makes a close-on-exec pipe and drains its read end until a deadline, keeping only whether bytes
 * came. A closed read end is held as -1, which also ends the wait loop.
 */
#include "pipelines/run/heartbeat_pipe.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::storage {

namespace {

constexpr int kReadBytes = 64 * 1024;

} // namespace

HeartbeatPipe::HeartbeatPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
}

HeartbeatPipe::~HeartbeatPipe() {
    closeWriteEnd();
    if (readEnd_ >= 0)
        close(readEnd_);
}

void HeartbeatPipe::closeWriteEnd() {
    if (writeEnd_ >= 0)
        close(writeEnd_);
    writeEnd_ = -1;
}

bool HeartbeatPipe::waitForBeat(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    char bytes[kReadBytes];
    bool beat = false;
    while (isOpen()) {
        pollfd ready{readEnd_, POLLIN, 0};
        // The time left is taken afresh on each pass: with 1000 ms and output after 400 ms, the
        // next poll waits at most 600 ms.
        if (poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t got = read(readEnd_, bytes, sizeof bytes);
        if (got == 0) {
            close(readEnd_);
            readEnd_ = -1;
        }
        beat = beat || got > 0;
    }
    return beat;
}

} // namespace kivo::storage
