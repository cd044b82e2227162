// kivo-pipeline-runner: the process in which runPipeline runs a pipeline's database work, so
// that whatever a step does (a crash, an abort, memory beyond the limit) ends this process and
// not the program that asked for the run. See runner_protocol.h for the command line and the
// answer.
#include "core/directory_handle.h"
#include "core/json_file.h"
#include "pipelines/run/runner_answer.h"
#include "pipelines/run/staged_run.h"
#include "pipelines/runner/runner_protocol.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include <csignal>
#include <malloc.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

// An allocation failure nobody caught ends the process with its own exit code, so the caller
// can say that memory ran out rather than that something aborted.
[[noreturn]] void onTerminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            _exit(runner::kExitOutOfMemory);
        } catch (...) {
        }
    }
    std::abort();
}

// One byte a beat for as long as the process lives; only a process that is stopped or wholly
// stuck falls silent.
void startHeartbeat() {
    std::thread([] {
        for (;;) {
            if (write(STDOUT_FILENO, ".", 1) < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(runner::kHeartbeatMs));
        }
    }).detach();
}

void startTestSignal() {
    const QList<QByteArray> hook = qgetenv(runner::kTestRaiseVariable).split(' ');
    if (hook.size() != 2)
        return;
    std::thread([signal = hook.at(0).toInt(), milliseconds = hook.at(1).toInt()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        std::raise(signal);
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <project root> <pipeline name> <staging folder>\n",
                     runner::kProgramName);
        return runner::kExitFailed;
    }
    std::set_terminate(onTerminate);
    // Each malloc arena reserves its own 64 MB of address space; under the process's
    // address-space limit a few of them leave more of it to DuckDB's buffers.
    mallopt(M_ARENA_MAX, 2);
    startHeartbeat();
    startTestSignal();

    // The staging folder is the working folder the caller started this process in: the very
    // folder it made, whatever now carries its name.
    const auto staging =
        kivo::io::DirectoryHandle::openWorkingFolder(QString::fromLocal8Bit(argv[3]));
    if (!staging) {
        std::fprintf(stderr, "%s\n", qPrintable(staging.error));
        return runner::kExitFailed;
    }
    const auto run = stagePipelineRun(QString::fromLocal8Bit(argv[1]),
                                      QString::fromLocal8Bit(argv[2]), *staging);
    const Status written = staging->writeFile(QLatin1String(runner::kAnswerFile),
                                              kivo::io::jsonObjectBytes(runnerAnswer(run)));
    if (!written) {
        std::fprintf(stderr, "%s\n", qPrintable(written.error));
        return runner::kExitFailed;
    }
    return 0;
}
