#include "pipelines/run/contained_run.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/run/heartbeat_pipe.h"
#include "pipelines/run/runner_answer.h"
#include "pipelines/runner/runner_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstring>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;

constexpr int kPollMs = 200;

// What the runner's process gets, fixed before it is started.
struct RunnerSetup {
    std::uint64_t addressSpace = 0;
    int heartbeat = -1;     // becomes its standard output
    int stagingFolder = -1; // becomes its working folder
};

QString executable(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

// Between fork and exec: only system calls. A process group of its own keeps the hang-up that
// a group gets when the shell that started the caller exits while the runner is stopped, and
// a terminal's Ctrl+C, from reaching the runner; it still dies with its caller. The staging
// folder becomes its working folder by descriptor, never by a path that may lead elsewhere by
// now. The limit is the whole process's address space, so every allocation of every library
// counts, not only DuckDB's buffers.
void prepareRunner(const RunnerSetup& setup) {
    if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
        dup2(setup.heartbeat, STDOUT_FILENO) < 0 || fchdir(setup.stagingFolder) != 0)
        _exit(runner::kExitFailed);
    if constexpr (kRunnerAddressSpaceLimited) {
        const rlimit limit{setup.addressSpace, setup.addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(runner::kExitFailed);
    }
}

// A sanitized runner is held to the limit by its resident memory instead: beyond it, and for
// any one allocation beyond it, allocations fail as they do under the address-space limit.
// DuckDB keeps its own limit either way.
QProcessEnvironment runnerEnvironment([[maybe_unused]] const RunnerSetup& setup) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef KIVO_ADDRESS_SANITIZER
    const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("%1%2allocator_may_return_null=1:soft_rss_limit_mb=%3:"
                                      "max_allocation_size_mb=%3")
                           .arg(options, options.isEmpty() ? QString() : QStringLiteral(":"),
                                QString::number(setup.addressSpace >> 20)));
#endif
    return environment;
}

Result couldNotStart(const QString& runnerPath, const QString& why) {
    return Result::failure(QStringLiteral("Could not start the pipeline runner %1: %2.")
                               .arg(QDir::toNativeSeparators(runnerPath), why));
}

Result abnormalEnd(const QString& what) {
    return Result::failure(runnerFailureText(what));
}

// Ends whatever is left in the runner's process group, whose id is the runner's own: after
// every run, so nothing the runner started outlives it. While any process of the group lives
// its id is handed to no new process; once none does, a new process gets it only after the
// system has gone through its whole range of ids.
void endGroup(qint64 group) {
    if (group > 0)
        ::kill(pid_t(-group), SIGKILL);
}

// Ends a runner that is still running, with whatever it started in its group, and waits until
// it is gone.
Result endRunner(QProcess& process, qint64 group, const QString& what) {
    endGroup(group);
    process.kill();
    process.waitForFinished(-1);
    return abnormalEnd(what);
}

Result endOf(const QProcess& process, const RunnerSetup& setup,
             const io::DirectoryHandle& staging) {
    if (process.exitStatus() == QProcess::CrashExit) {
        const int signal = process.exitCode();
        return abnormalEnd(QStringLiteral("was ended by signal %1 (%2)")
                               .arg(signal)
                               .arg(QString::fromLocal8Bit(strsignal(signal))));
    }
    if (process.exitCode() == runner::kExitOutOfMemory)
        return abnormalEnd(QStringLiteral("ran out of memory (limit %1)")
                               .arg(memoryLimitText(setup.addressSpace)));
    if (process.exitCode() != 0)
        return abnormalEnd(QStringLiteral("ended with exit code %1").arg(process.exitCode()));
    return readRunnerAnswer(staging);
}

} // namespace

QString pipelineRunnerPath() {
    if (qEnvironmentVariableIsSet("KIVO_PIPELINE_RUNNER"))
        return executable(qEnvironmentVariable("KIVO_PIPELINE_RUNNER"));
    if (QCoreApplication::instance()) {
        const QString beside = executable(QDir(QCoreApplication::applicationDirPath())
                                              .filePath(QLatin1String(runner::kProgramName)));
        if (!beside.isEmpty())
            return beside;
    }
    return executable(QStringLiteral(KIVO_PIPELINE_RUNNER_BUILD_PATH));
}

Outcome<PipelineReport> stageInRunner(const QString& projectRoot, const QString& pipelineName,
                                      const io::DirectoryHandle& staging,
                                      const RunnerWatch& watch) {
    const QString runnerPath = pipelineRunnerPath();
    if (runnerPath.isEmpty())
        return Result::failure(QStringLiteral("The pipeline runner %1 was not found.")
                                   .arg(QLatin1String(runner::kProgramName)));
    HeartbeatPipe heartbeat;
    if (!heartbeat.isOpen())
        return couldNotStart(runnerPath, QString::fromLocal8Bit(strerror(errno)));
    const RunnerSetup setup{pipelineAddressSpace(), heartbeat.writeEnd(), staging.descriptor()};
    QProcess process;
    process.setProgram(runnerPath);
    process.setArguments({projectRoot, pipelineName, staging.path()});
    process.setProcessEnvironment(runnerEnvironment(setup));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier([setup] { prepareRunner(setup); });
    process.start(QIODevice::ReadOnly);
    heartbeat.closeWriteEnd();
    if (!process.waitForStarted(-1))
        return couldNotStart(runnerPath, process.errorString());
    const qint64 group = process.processId();
    QElapsedTimer silence;
    silence.start();
    for (;;) {
        const bool beat = heartbeat.waitForBeat(kPollMs);
        // Once its output has ended, the wait is for the process itself.
        if (process.waitForFinished(heartbeat.isOpen() ? 0 : kPollMs) ||
            process.state() == QProcess::NotRunning)
            break;
        if (watch.stop && watch.stop->load())
            return endRunner(process, group,
                             QStringLiteral("was ended because the run was stopped"));
        if (beat)
            silence.restart();
        else if (silence.elapsed() > watch.silence.count())
            return endRunner(process, group,
                             QStringLiteral("stopped answering for %1 seconds and was ended")
                                 .arg(watch.silence.count() / 1000.0));
    }
    endGroup(group);
    return endOf(process, setup, staging);
}

} // namespace kivo::storage
