/*
 * Runs a private PostgreSQL server for tests and answers SQL against it through PostgreSQL's own
 * command-line programs. start() finds the programs, makes a cluster in a temporary folder with a
 * random password, runs postgres as a child process on a free loopback port and waits until it
 * accepts connections; the destructor shuts it down. query() runs one psql per call and hands it
 * the password in the environment. Under root, the folder and the server's processes go to the
 * postgres user. The steps of a launch report failure as a text, empty on success, which start()
 * turns into a failed Outcome.
 */
#include "storage/tests/support/postgres_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace kivo::storage::testing {

namespace {

// Limits a single wait, not a whole start: startServer() waits several times and launch() tries up
// to three ports, so the total can be longer.
constexpr int kProcessTimeoutMs = 120000;

// The newest server installation of the Debian packages, else whatever is on the PATH.
QString findBinDir() {
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as texts "9" would come before "16". A name that is no whole
    // number, such as "9.6", converts to 0 and goes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        // A version folder may hold only the client programs, so initdb decides whether it counts
        // as a server.
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    // The folder of this initdb is also where postgres, pg_isready and psql are looked for later.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() then reads back. The
// socket is closed before the number is returned, so nothing reserves the port until the server
// binds it; launch() retries for that reason. Returns 0 when no port could be had.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The account that runs the server's programs: the "postgres" user when the tests run as root,
// since the server refuses to run as root; nobody else otherwise.
struct ServerAccount {
    // The ids count only when this is true. Their default of 0 would mean root, so both users of
    // the struct test this flag first.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Outcome<ServerAccount> serverAccount() {
    if (::geteuid() != 0)
        return Outcome<ServerAccount>::success({});
    // getpwnam() returns storage that a later call may overwrite, so the ids are copied out at
    // once.
    const passwd* account = ::getpwnam("postgres");
    if (account == nullptr)
        return Outcome<ServerAccount>::failure(QStringLiteral(
            "Running as root, but there is no \"postgres\" user to run the server."));
    return Outcome<ServerAccount>::success({true, account->pw_uid, account->pw_gid});
}

// Runs in the forked child before the program starts: takes the server account and ties the
// child's life to the test process, so that a test that crashes or is killed still stops its
// server. Only async-signal-safe calls.
std::function<void()> serverChildSetup(const ServerAccount& account) {
    // Read in the test process, before the fork, for comparison with getppid() in the child. If
    // the parent died before prctl() took effect, the signal would never come, so the child sees a
    // different parent and exits.
    const pid_t parent = ::getpid();
    // Captured by value, because the QProcess keeps this function after the caller's account is
    // gone.
    return [account, parent] {
        // The order matters: groups first, then the group id, the user id last, since a process
        // that has given up root may no longer change its groups.
        if (account.switchUser && (::setgroups(1, &account.gid) != 0 ||
                                   ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
            ::_exit(126);
        // Set after the user switch, which clears it.
        if (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)
            ::_exit(126);
    };
}

// Runs one of the server's programs to its end as the server account.
QString runServerTool(const ServerAccount& account, const QString& program,
                      const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier(serverChildSetup(account));
    process.start(program, arguments);
    // False on a timeout and also when the program could not be started; in the second case there
    // is nothing left to kill.
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
    }
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    // A code of 126 can come from serverChildSetup(), before the program ran.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("%1 failed (exit code %2): %3")
            .arg(program)
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAll()).trimmed());
    }
    return {};
}

// Changes the owner of this one path and not of what lies inside it. That is enough for the
// folder, because initdb creates the data directory as the server user.
QString giveToServerUser(const ServerAccount& account, const QString& path) {
    if (!account.switchUser)
        return {};
    if (::chown(QFile::encodeName(path).constData(), account.uid, account.gid) != 0)
        return QStringLiteral("Could not hand %1 to the postgres user.").arg(path);
    return {};
}

// Immediate shutdown: the cluster is thrown away anyway.
void stopServer(QProcess& server) {
    // Covers a launch that failed before the server started, and the destructor after a failed
    // attempt. Without this test processId() would be 0, and kill() with 0 signals the whole
    // process group, the tests included.
    if (server.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(server.processId()), SIGQUIT);
    if (!server.waitForFinished(kProcessTimeoutMs)) {
        server.kill();
        server.waitForFinished();
    }
}

// The server runs as a child of the test process (never detached), listening on loopback only,
// without a Unix socket; it is up once pg_isready says it accepts connections.
QString startServer(QProcess& server, const ServerAccount& account, const QString& binDir,
                    const QString& data, const QString& log, int port) {
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Truncated on each attempt, so the text quoted on failure belongs to the latest one.
    server.setStandardOutputFile(log, QIODevice::Truncate);
    server.setChildProcessModifier(serverChildSetup(account));
    // The empty unix_socket_directories keeps socket files from appearing outside the temporary
    // folder. fsync=off gives up durability for speed, which costs nothing for a cluster that is
    // not used again.
    server.start(binDir + QStringLiteral("/postgres"),
                 {QStringLiteral("-D"), data, QStringLiteral("-c"),
                  QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                  QStringLiteral("port=%1").arg(port), QStringLiteral("-c"),
                  QStringLiteral("unix_socket_directories="), QStringLiteral("-c"),
                  QStringLiteral("fsync=off"), QStringLiteral("-c"),
                  QStringLiteral("max_connections=20"), QStringLiteral("-c"),
                  QStringLiteral("shared_buffers=16MB")});
    if (!server.waitForStarted(kProcessTimeoutMs))
        return QStringLiteral("postgres did not start: %1").arg(server.errorString());

    QElapsedTimer waited;
    waited.start();
    // Waiting on the server between probes also notices when it gave up (a port taken meanwhile).
    while (waited.elapsed() < kProcessTimeoutMs) {
        QProcess probe;
        probe.start(binDir + QStringLiteral("/pg_isready"),
                    {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(port), QStringLiteral("-t"),
                     QStringLiteral("5")});
        if (probe.waitForFinished(kProcessTimeoutMs) &&
            probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return {};
        // Doubles as the pause of 100 ms between probes: true means that the server has ended and
        // further probing is pointless.
        if (server.waitForFinished(100))
            break;
    }
    // After a timeout the server may still be running. It has to end here, since the same QProcess
    // is started again for the next attempt.
    stopServer(server);
    QFile output(log);
    const QString text = output.open(QIODevice::ReadOnly)
                             ? QString::fromUtf8(output.readAll()).trimmed()
                             : QString();
    return QStringLiteral("postgres did not come up on port %1: %2").arg(port).arg(text);
}

} // namespace

Outcome<std::unique_ptr<PostgresServer>> PostgresServer::start() {
    // Plain new, because the constructor is private and out of reach for make_unique. If the
    // launch fails, leaving the function destroys the object and its folder.
    std::unique_ptr<PostgresServer> server(new PostgresServer());
    const QString error = server->launch();
    if (!error.isEmpty())
        return Outcome<std::unique_ptr<PostgresServer>>::failure(
            QStringLiteral("Could not start a test PostgreSQL server: ") + error);
    return Outcome<std::unique_ptr<PostgresServer>>::success(std::move(server));
}

QString PostgresServer::launch() {
    if (!folder_.isValid())
        return QStringLiteral("no temporary folder");
    binDir_ = findBinDir();
    if (binDir_.isEmpty())
        return QStringLiteral("initdb was not found (install the postgresql package).");
    const auto account = serverAccount();
    if (!account.ok())
        return account.error;
    // Needed before initdb runs: QTemporaryDir gives access to the owner only, so another user
    // could not create anything inside.
    if (const QString error = giveToServerUser(*account.value, folder_.path()); !error.isEmpty())
        return error;

    // Two random 64-bit numbers in base 36 give at most 13 characters each, digits and lower-case
    // letters only, so the password needs no quoting or escaping.
    password_ = QString::number(QRandomGenerator::system()->generate64(), 36) +
                QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString passwordFile = folder_.filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(password_.toUtf8()) < 0)
        return QStringLiteral("could not write the password file");
    // Closing writes out the buffered password before initdb reads the file, which must then
    // belong to the server user to be readable.
    file.close();
    if (const QString error = giveToServerUser(*account.value, passwordFile); !error.isEmpty())
        return error;

    const QString data = folder_.filePath(QStringLiteral("data"));
    // Password authentication holds for every connection to the cluster, so query() has to supply
    // it. The C locale does not depend on which locales the machine has installed.
    const QString initError =
        runServerTool(*account.value, binDir_ + QStringLiteral("/initdb"),
                      {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                       QStringLiteral("--pwfile=") + passwordFile,
                       QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
                       QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    // Removed before the result is looked at, so that it goes after a failed initdb as well;
    // password_ keeps the value for later connections.
    QFile::remove(passwordFile);
    if (!initError.isEmpty())
        return initError;

    // Another process may take the chosen port before the server binds it; try a few.
    QString startError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt takes a new port but reuses the cluster, since the port is given on the
        // command line. port_ keeps the latest one, which location() hands out.
        port_ = freeLoopbackPort();
        startError = startServer(server_, *account.value, binDir_, data,
                                 folder_.filePath(QStringLiteral("server.log")), port_);
        if (startError.isEmpty())
            return {};
    }
    return startError;
}

PostgresServer::~PostgresServer() {
    // Runs before the members are destroyed, so the server is down by the time folder_ deletes its
    // files. The destructor of QProcess alone would kill it outright, without a shutdown.
    stopServer(server_);
}

QString PostgresServer::location(const QString& database) const {
    // The port fills %1 first, then the two texts take the places that remain. The values are not
    // quoted, so a database name must not contain spaces.
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
        .arg(port_)
        .arg(user(), database);
}

Outcome<QList<QStringList>> PostgresServer::query(const QString& database,
                                                  const QString& sql) const {
    // Control characters that ordinary text does not contain, so fields with tabs, line breaks or
    // bars come through whole.
    const QChar recordSeparator(0x1e);
    const QChar fieldSeparator(0x1f);
    QProcess process;
    // Starts from the current environment, because the one that is set replaces it entirely and
    // psql would lose variables such as PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), password_);
    environment.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    process.setProcessEnvironment(environment);
    // -X keeps a personal psqlrc from changing the output, and -A with -t leaves bare rows without
    // padding, headings or row counts. ON_ERROR_STOP makes a failed statement show in the exit
    // code.
    process.start(binDir_ + QStringLiteral("/psql"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                   QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                   QStringLiteral("-P"), QStringLiteral("null=(null)"), QStringLiteral("-R"),
                   recordSeparator, QStringLiteral("-F"), fieldSeparator, QStringLiteral("-d"),
                   location(database), QStringLiteral("-c"), sql});
    if (!process.waitForFinished(kProcessTimeoutMs) || process.exitCode() != 0) {
        return Outcome<QList<QStringList>>::failure(
            QStringLiteral("psql failed: ") +
            QString::fromUtf8(process.readAllStandardError()).trimmed());
    }
    QString output = QString::fromUtf8(process.readAllStandardOutput());
    // psql ends the last record with a newline whatever the record separator is. Just one is
    // removed, so a newline that belongs to the last field stays.
    if (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    QList<QStringList> rows;
    // Splitting an empty text would yield one record with one empty field, so a result without
    // rows is returned before that.
    if (output.isEmpty())
        return Outcome<QList<QStringList>>::success(rows);
    for (const QString& record : output.split(recordSeparator))
        rows.append(record.split(fieldSeparator));
    return Outcome<QList<QStringList>>::success(rows);
}

} // namespace kivo::storage::testing
