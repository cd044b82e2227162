#include "storage/tests/support/postgres_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kivo::storage::testing {

namespace {

constexpr int kProcessTimeoutMs = 120000;

// The newest server installation of the Debian packages, else whatever is on the PATH.
QString findBinDir() {
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).absolutePath();
}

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

// Runs a server program; as root it runs as the "postgres" user, which the server requires.
QString runServerTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() == 0) {
        process.setProgram(QStringLiteral("runuser"));
        process.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                         QStringLiteral("--"), program} +
                             arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    process.start();
    if (!process.waitForFinished(kProcessTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("%1 failed (exit code %2): %3")
            .arg(program)
            .arg(process.exitCode())
            .arg(QString::fromUtf8(process.readAll()).trimmed());
    }
    return {};
}

QString giveToServerUser(const QString& path) {
    if (::geteuid() != 0)
        return {};
    const passwd* account = ::getpwnam("postgres");
    if (account == nullptr)
        return QStringLiteral(
            "Running as root, but there is no \"postgres\" user to run the server.");
    if (::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) != 0)
        return QStringLiteral("Could not hand %1 to the postgres user.").arg(path);
    return {};
}

} // namespace

Outcome<std::unique_ptr<PostgresServer>> PostgresServer::start() {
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
    if (const QString error = giveToServerUser(folder_.path()); !error.isEmpty())
        return error;

    password_ = QString::number(QRandomGenerator::system()->generate64(), 36) +
                QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString passwordFile = folder_.filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(password_.toUtf8()) < 0)
        return QStringLiteral("could not write the password file");
    file.close();
    if (const QString error = giveToServerUser(passwordFile); !error.isEmpty())
        return error;

    const QString data = folder_.filePath(QStringLiteral("data"));
    const QString initError =
        runServerTool(binDir_ + QStringLiteral("/initdb"),
                      {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                       QStringLiteral("--pwfile=") + passwordFile,
                       QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
                       QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    QFile::remove(passwordFile);
    if (!initError.isEmpty())
        return initError;

    // Another process may take the chosen port before the server binds it; try a few.
    QString startError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        const QString options =
            QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories= "
                           "-c fsync=off -c max_connections=20 -c shared_buffers=16MB")
                .arg(port_);
        startError =
            runServerTool(binDir_ + QStringLiteral("/pg_ctl"),
                          {QStringLiteral("-D"), data, QStringLiteral("-l"),
                           folder_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                           QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                           options, QStringLiteral("start")});
        if (startError.isEmpty()) {
            running_ = true;
            return {};
        }
    }
    QFile log(folder_.filePath(QStringLiteral("server.log")));
    if (log.open(QIODevice::ReadOnly))
        startError += QStringLiteral("\n") + QString::fromUtf8(log.readAll());
    return startError;
}

PostgresServer::~PostgresServer() {
    stop();
}

void PostgresServer::stop() {
    if (!running_)
        return;
    runServerTool(binDir_ + QStringLiteral("/pg_ctl"),
                  {QStringLiteral("-D"), folder_.filePath(QStringLiteral("data")),
                   QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                   QStringLiteral("stop")});
    running_ = false;
}

QString PostgresServer::location(const QString& database) const {
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
        .arg(port_)
        .arg(user(), database);
}

Outcome<QList<QStringList>> PostgresServer::query(const QString& database,
                                                  const QString& sql) const {
    const QChar recordSeparator(0x1e);
    const QChar fieldSeparator(0x1f);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), password_);
    environment.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    process.setProcessEnvironment(environment);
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
    if (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    QList<QStringList> rows;
    if (output.isEmpty())
        return Outcome<QList<QStringList>>::success(rows);
    for (const QString& record : output.split(recordSeparator))
        rows.append(record.split(fieldSeparator));
    return Outcome<QList<QStringList>>::success(rows);
}

} // namespace kivo::storage::testing
