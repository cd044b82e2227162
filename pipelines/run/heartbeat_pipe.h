#pragma once

namespace kivo::storage {

// The pipe on which the runner beats: its write end becomes the runner's standard output, and
// the caller waits on the read end, dropping whatever comes through a buffer of fixed size. A
// runner that floods its output costs the caller no memory and still counts as alive. Both
// ends are closed on exec, so only the standard output made from the write end reaches the
// runner.
class HeartbeatPipe {
public:
    HeartbeatPipe();
    ~HeartbeatPipe();

    HeartbeatPipe(const HeartbeatPipe&) = delete;
    HeartbeatPipe& operator=(const HeartbeatPipe&) = delete;

    // False when the pipe could not be made, and once the runner's output has ended.
    bool isOpen() const { return readEnd_ >= 0; }
    int writeEnd() const { return writeEnd_; }
    // Once the runner has its copy: the caller keeps none, so the output ends with the runner.
    void closeWriteEnd();
    // Waits up to `timeoutMs` for output, taking all that comes in that time; whether any came.
    // Returns early when the output ends.
    bool waitForBeat(int timeoutMs);

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

} // namespace kivo::storage
