#pragma once

#include "grid/wire/endpoint.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kivo::grid::test {

// What a Tessaro process starts with besides its arguments and token.
struct TessaroLaunch {
    QStringList environment;   // "NAME=value" set in its environment
    quint64 openFiles = 0;     // its descriptor limit, soft and hard; 0: this process's
    quint64 hardOpenFiles = 0; // a hard descriptor limit above the soft one; 0: the same
    quint64 addressSpace = 0;  // its address-space limit in bytes (ulimit -v); 0: this process's
};

// One Tessaro program running as a real process, with KIVO_GRID_TOKEN set to `token` (removed
// when the token is null); killed when the object goes. Its output is collected as it comes.
class TessaroProcess {
public:
    TessaroProcess(const QString& program, const QStringList& arguments, const QString& token,
                   const TessaroLaunch& launch = {});
    ~TessaroProcess();

    TessaroProcess(const TessaroProcess&) = delete;
    TessaroProcess& operator=(const TessaroProcess&) = delete;

    // Waits for the process to end on its own; its exit code, or -1.
    int exitCode();
    // Waits for the listening line and returns it without its line feed.
    QString listeningLine();
    // The port of the listening line; 0 when there is none.
    quint16 port();
    // Standard error so far.
    QString errors();
    // Kills the process and collects what it wrote.
    void stop();

    QProcess process;
    QByteArray out;
    QByteArray err;

private:
    void collect();
};

// The number a field of a process's /proc status starts with; -1 when it cannot be read.
qint64 statusNumber(qint64 pid, const QByteArray& field);

// The resident memory of a process, in KiB, from /proc: now ("VmRSS") or its peak so far
// ("VmHWM"); -1 when it cannot be read.
qint64 residentKiB(qint64 pid, const QByteArray& field = "VmRSS");

// What a growth of resident memory of `limitKiB` comes to under the sanitizers, in the process
// `pid`. AddressSanitizer, left at its defaults by the build, keeps every block in a slot of its
// size class with red zones, and a shadow of an eighth of that slot; it also keeps freed blocks
// resident in its quarantine, up to 256 MiB and 1 MiB more per thread, at the same cost. For the
// blocks the daemons' answers are made of, that cost is at most 1.9 times their size (the worst
// slot of each size band, weighed by the bytes the daemons allocate in each: most are 100 to 450
// bytes or tens of KiB); twice is allowed.
qint64 allowingForSanitizers(qint64 limitKiB, qint64 pid);

// The time ctest gives the running test, in milliseconds: KIVO_TEST_TIMEOUT (seconds) for a test
// allowed a time of its own, else the default time-out.
qint64 testTimeoutMs();

// Tessaro workers on 127.0.0.1, each on a free port with its own cache folder.
struct TessaroWorkers {
    std::vector<std::unique_ptr<TessaroProcess>> processes;
    QList<Endpoint> endpoints; // as the studio dials them, in start order

    // Starts `count` workers named w1, w2, ... with their caches below `cacheRoot` and
    // `arguments` besides; a test failure for a worker that prints no listening line.
    static TessaroWorkers start(const QString& program, int count, const QString& cacheRoot,
                                const QString& token, const QStringList& arguments = {},
                                const TessaroLaunch& launch = {});
};

} // namespace kivo::grid::test
