#include "pipelines/run/contained_run.h"

#include "core/json_file.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/runner/runner_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstring>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace kivo::storage {

namespace {

using Result = Outcome<StagedRun>;

// A runner that prints nothing for this long is stopped or stuck: it beats every second, so
// this is far beyond any pause of a busy machine.
constexpr int kSilenceMs = 30000;
constexpr int kPollMs = 200;

QString executable(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isExecutable() ? path : QString();
}

// Between fork and exec: only system calls. The limit is the whole process's address space,
// so every allocation of every library counts, not only DuckDB's buffers.
void limitRunner() {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kPipelineAddressSpace);
    limit.rlim_max = limit.rlim_cur;
    if (setrlimit(RLIMIT_AS, &limit) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(runner::kExitFailed);
}

Result abnormalEnd(const QString& what) {
    return Result::failure(
        QStringLiteral("The pipeline's process %1; nothing was written.").arg(what));
}

Result endOf(const QProcess& process, const QString& stagingFolder) {
    if (process.exitStatus() == QProcess::CrashExit) {
        const int signal = process.exitCode();
        return abnormalEnd(QStringLiteral("was ended by signal %1 (%2)")
                               .arg(signal)
                               .arg(QString::fromLocal8Bit(strsignal(signal))));
    }
    if (process.exitCode() == runner::kExitOutOfMemory)
        return abnormalEnd(QStringLiteral("ran out of memory (limit %1)").arg(kPipelineMemoryText));
    if (process.exitCode() != 0)
        return abnormalEnd(QStringLiteral("ended with exit code %1").arg(process.exitCode()));
    const auto answer =
        io::readJsonObject(QDir(stagingFolder).filePath(QLatin1String(runner::kAnswerFile)));
    if (!answer)
        return abnormalEnd(QStringLiteral("left no readable answer (%1)").arg(answer.error));
    return stagedRunFromJson(*answer);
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

Outcome<StagedRun> stageInRunner(const QString& projectRoot, const QString& pipelineName,
                                 const QString& stagingFolder) {
    const QString runnerPath = pipelineRunnerPath();
    if (runnerPath.isEmpty())
        return Result::failure(QStringLiteral("The pipeline runner %1 was not found.")
                                   .arg(QLatin1String(runner::kProgramName)));
    QProcess process;
    process.setProgram(runnerPath);
    process.setArguments({projectRoot, pipelineName, stagingFolder});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setChildProcessModifier(limitRunner);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return Result::failure(QStringLiteral("Could not start the pipeline runner %1: %2.")
                                   .arg(QDir::toNativeSeparators(runnerPath),
                                        process.errorString()));
    QElapsedTimer silence;
    silence.start();
    while (!process.waitForFinished(kPollMs) && process.state() != QProcess::NotRunning) {
        if (!process.readAllStandardOutput().isEmpty()) {
            silence.restart();
        } else if (silence.elapsed() > kSilenceMs) {
            process.kill();
            process.waitForFinished(-1);
            return abnormalEnd(QStringLiteral("stopped answering for %1 seconds and was ended")
                                   .arg(kSilenceMs / 1000));
        }
    }
    return endOf(process, stagingFolder);
}

} // namespace kivo::storage
