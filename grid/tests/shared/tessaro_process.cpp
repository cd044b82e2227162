/*
 * Runs a program as a child process with a chosen environment and resource limits, and learns its
 * port from the first line it prints. Output gathers in two buffers that the accessors top up
 * before reading, so text from earlier waits is kept. A group of workers is built from such
 * processes, each asked for on port 0 and then queried for the port it got. The remaining
 * functions read figures from /proc and work out memory and time limits for tests.
 */
#include "grid/tests/shared/tessaro_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/resource.h>
#include <unistd.h>

namespace kivo::grid::test {

namespace {

// Start-up and the listening line can take long on a loaded machine.
constexpr int processWaitMs = 60000;

} // namespace

TessaroProcess::TessaroProcess(const QString& program, const QStringList& arguments,
                               const QString& token, const TessaroLaunch& launch) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited token goes first, so a null token leaves the variable unset, while an empty
    // but non-null one sets it to an empty value.
    environment.remove(QStringLiteral("KIVO_GRID_TOKEN"));
    if (!token.isNull())
        environment.insert(QStringLiteral("KIVO_GRID_TOKEN"), token);
    // Applied after the token, so an entry here can override it. Only the first equals sign
    // splits: "A=b=c" sets A to "b=c".
    for (const QString& variable : launch.environment)
        environment.insert(variable.section(QLatin1Char('='), 0, 0),
                           variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    // A soft limit of 256 with a hard one of 4096 stays as given; with the hard one at 0, both
    // become 256.
    const rlimit openFiles{launch.openFiles,
                           launch.hardOpenFiles != 0 ? launch.hardOpenFiles : launch.openFiles};
    // A session of its own: what the test runner does to its process group (such as continuing
    // stopped members) never reaches a worker that a test has stopped.
    const rlimit addressSpace{launch.addressSpace, launch.addressSpace};
    // Runs in the child between fork and exec, so the limits bind the child and not the test. It
    // must be set before start, and should make only plain system calls, with no allocation or
    // locking.
    process.setChildProcessModifier([openFiles, addressSpace] {
        ::setsid();
        if (openFiles.rlim_cur != 0)
            ::setrlimit(RLIMIT_NOFILE, &openFiles);
        if (addressSpace.rlim_cur != 0)
            ::setrlimit(RLIMIT_AS, &addressSpace);
    });
    process.start(program, arguments);
}

TessaroProcess::~TessaroProcess() {
    if (process.state() != QProcess::NotRunning) {
        // The wait after the kill reaps the child before the QProcess member is destroyed.
        process.kill();
        process.waitForFinished();
    }
}

int TessaroProcess::exitCode() {
    // A time-out, a failed start and an end by signal all give -1; after a time-out the process is
    // left running for the destructor to kill.
    if (!process.waitForFinished(processWaitMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    collect();
    return process.exitCode();
}

QString TessaroProcess::listeningLine() {
    collect();
    // Output may arrive in pieces, so the wait repeats until a line feed is there, each time with
    // the full time limit. It gives up when a wait fails, as when the process ends; indexOf then
    // gives -1, for which left returns nothing and port() reads 0.
    while (!out.contains('\n') && process.waitForReadyRead(processWaitMs))
        collect();
    return QString::fromLocal8Bit(out.left(out.indexOf('\n')));
}

quint16 TessaroProcess::port() {
    const QString line = listeningLine();
    // Takes what lies between the last colon and the next space: "host:40123 ready" gives 40123.
    // Text that is no number converts to 0.
    return quint16(line.section(QLatin1Char(':'), -1).section(QLatin1Char(' '), 0, 0).toUInt());
}

QString TessaroProcess::errors() {
    collect();
    return QString::fromLocal8Bit(err);
}

void TessaroProcess::stop() {
    process.kill();
    process.waitForFinished();
    collect();
}

// Takes only what QProcess has already buffered and does not wait for more.
void TessaroProcess::collect() {
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
}

qint64 statusNumber(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon keeps a field from matching a longer name that starts the same. From "VmRSS:
        // 1234 kB" the first word after the colon gives 1234.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 residentKiB(qint64 pid, const QByteArray& field) {
    return statusNumber(pid, field);
}

qint64 allowingForSanitizers(qint64 limitKiB, [[maybe_unused]] qint64 pid) {
#ifdef KIVO_SANITIZE
    constexpr qint64 kQuarantineKiB = 256 * 1024;
    constexpr qint64 kThreadQuarantineKiB = 1024;
    // With a limit of 1024 KiB and 4 threads this is 2 * (1024 + 262144 + 4096) = 534528 KiB. The
    // threads are counted at the time of the call.
    return 2 * (limitKiB + kQuarantineKiB + statusNumber(pid, "Threads") * kThreadQuarantineKiB);
#else
    return limitKiB;
#endif
}

qint64 testTimeoutMs() {
    constexpr qint64 kDefaultSeconds = 300;
    bool ok = false;
    const qint64 seconds = qEnvironmentVariable("KIVO_TEST_TIMEOUT").toLongLong(&ok);
    // An unset, non-numeric, zero or negative value falls back to 300 seconds, which is 300000 ms;
    // "20" gives 20000.
    return (ok && seconds > 0 ? seconds : kDefaultSeconds) * 1000;
}

TessaroWorkers TessaroWorkers::start(const QString& program, int count, const QString& cacheRoot,
                                     const QString& token, const QStringList& arguments,
                                     const TessaroLaunch& launch) {
    TessaroWorkers workers;
    for (int i = 1; i <= count; ++i) {
        const QString name = QStringLiteral("w%1").arg(i);
        workers.processes.push_back(std::make_unique<TessaroProcess>(
            program,
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--cache"), QDir(cacheRoot).filePath(name),
                        QStringLiteral("--name"), name} +
                arguments,
            token, launch));
    }
    // Ports are read in a second loop because port() blocks; by now all workers are starting side
    // by side.
    for (const std::unique_ptr<TessaroProcess>& worker : workers.processes) {
        const quint16 port = worker->port();
        EXPECT_NE(port, 0) << "no listening line: " << worker->errors().toStdString();
        // A worker without a port is still added, with port 0, so endpoints and processes keep
        // matching indexes.
        workers.endpoints.append({QStringLiteral("127.0.0.1"), port});
    }
    return workers;
}

} // namespace kivo::grid::test
