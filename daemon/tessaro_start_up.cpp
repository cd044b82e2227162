/*
 * Takes the parsed command line through its checks to a running server. The settings common to
 * both modes are decided first and handed on read-only; the registry flag then picks the mode,
 * which cuts its connection count to the descriptors available, binds the socket and enters the
 * event loop. Checks on options hand their failure up as text, which becomes a message and an exit
 * code only in the functions that run the daemon. The order of the checks decides which of several
 * mistakes is reported: a missing token comes before a bad address.
 */
#include "daemon/tessaro_start_up.h"

#include "daemon/descriptor_limit.h"
#include "daemon/tessaro_command_line.h"
#include "grid/registry/grid_registry_server.h"
#include "grid/wire/endpoint.h"
#include "grid/wire/shared_token.h"
#include "grid/wire/tls_files.h"
#include "grid/worker/grid_worker_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdio>
#include <optional>

namespace kivo::grid {

namespace {

// Differs from the 1 with which QCommandLineParser ends the process on a malformed command line,
// so a caller can tell the two apart.
constexpr int kStartUpFailure = 2;

// Where and how the server listens, as both modes decide it.
struct ListenSettings {
    QByteArray token;
    bool registry = false;
    QHostAddress address;
    quint16 port = 0;
    // Empty means plaintext, which serverTls grants only on a loopback address or with
    // --allow-plaintext.
    std::optional<QSslConfiguration> tls;
    std::uint64_t descriptors = 0; // the descriptors the process may open; 0 = no limit
};

int failWith(const QString& message) {
    std::fprintf(stderr, "Tessaro: %s\n", message.toLocal8Bit().constData());
    return kStartUpFailure;
}

// The line is an argument and not the format, so a percent sign in a worker's name is printed as
// it is.
void printLogLine(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

Outcome<std::optional<QSslConfiguration>> serverTls(const QCommandLineParser& parser,
                                                    const QHostAddress& address) {
    const QString cert = parser.value(QStringLiteral("cert"));
    const QString key = parser.value(QStringLiteral("key"));
    const bool requireClientCert = parser.isSet(QStringLiteral("require-client-cert"));
    if (!cert.isEmpty() || !key.isEmpty()) {
        Outcome<QSslConfiguration> tls =
            loadTls({cert, key, parser.value(QStringLiteral("ca")), requireClientCert}, true);
        if (!tls)
            return fail(tls);
        return Outcome<std::optional<QSslConfiguration>>::success(*std::move(tls));
    }
    if (requireClientCert)
        return fail(QStringLiteral("--require-client-cert needs --cert and --key."));
    if (address.isLoopback() || parser.isSet(QStringLiteral("allow-plaintext")))
        return Outcome<std::optional<QSslConfiguration>>::success(std::nullopt);
    return fail(QStringLiteral("Refusing to listen on %1 without TLS: data would cross the "
                               "network unencrypted. Pass --cert and --key, or --allow-plaintext "
                               "on a network you trust.")
                    .arg(address.toString()));
}

Outcome<ListenSettings> listenSettings(const QCommandLineParser& parser) {
    ListenSettings settings;
    settings.descriptors = raiseDescriptorLimit();
    Outcome<QByteArray> token = tokenFromEnvironment();
    if (!token)
        return fail(token);
    settings.token = *std::move(token);
    settings.registry = parser.isSet(QStringLiteral("registry"));

    // A bare host, or no option at all, listens on the mode's own port.
    const quint16 modePort = settings.registry ? defaultRegistryPort : defaultGridPort;
    const QString text = parser.isSet(QStringLiteral("listen"))
                             ? parser.value(QStringLiteral("listen"))
                             : QStringLiteral("127.0.0.1:%1").arg(modePort);
    // `true` lets port 0 through, which asks the system for any free port; --register passes
    // `false`, as port 0 cannot be dialled.
    const Outcome<Endpoint> endpoint = parseEndpoint(text, true, modePort);
    if (!endpoint)
        return fail(endpoint);
    const QString host =
        endpoint->host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : endpoint->host;
    // setAddress reads address literals and looks up no names, which is why localhost is replaced
    // above; "somehost" fails here.
    if (!settings.address.setAddress(host))
        return fail(QStringLiteral("--listen needs an IP address (e.g. 0.0.0.0 or 127.0.0.1), not "
                                   "\"%1\".")
                        .arg(host));
    settings.port = endpoint->port;

    // Needs the address parsed above, since it decides whether plaintext is allowed.
    Outcome<std::optional<QSslConfiguration>> tls = serverTls(parser, settings.address);
    if (!tls)
        return fail(tls);
    settings.tls = *std::move(tls);
    return Outcome<ListenSettings>::success(std::move(settings));
}

// Listens and prints the listening line; the exit code of a failure, or nothing.
std::optional<int> listen(QTcpServer& server, const ListenSettings& settings, const char* line) {
    if (!server.listen(settings.address, settings.port))
        return failWith(QStringLiteral("Cannot listen on %1:%2: %3")
                            .arg(settings.address.toString(), QString::number(settings.port),
                                 server.errorString()));
    // `line` must take a string, an unsigned and a string, in this order. The port is the one the
    // socket got, so a request for port 0 shows the real number.
    std::fprintf(stdout, line, settings.address.toString().toLocal8Bit().constData(),
                 unsigned(server.serverPort()), settings.tls ? "TLS" : "plaintext");
    // Output to a pipe is buffered and the event loop comes next: without the flush, a process
    // waiting for this line would not see it.
    std::fflush(stdout);
    return std::nullopt;
}

// The connections a daemon keeps: `wanted`, or fewer when its descriptors are fewer, which it
// says.
int connectionLimit(const ListenSettings& settings, int wanted) {
    // A process that may open 128 descriptors keeps 64 connections when more are wanted; without a
    // descriptor limit the result equals `wanted` and nothing is printed.
    const int limit = connectionsWithin(settings.descriptors, wanted);
    if (limit < wanted)
        printLogLine(QStringLiteral("Tessaro: keeping at most %1 connections, as the process may "
                                    "open %2 descriptors.")
                         .arg(limit)
                         .arg(settings.descriptors));
    return limit;
}

int runRegistry(const ListenSettings& settings) {
    RegistryOptions options{settings.token, settings.tls};
    options.maxConnections = connectionLimit(settings, options.maxConnections);
    GridRegistryServer server(options);
    // Connected before listening, so that messages from the first connection on are printed; the
    // direct connection prints each one while it is being emitted.
    QObject::connect(&server, &GridRegistryServer::logMessage, &server, printLogLine,
                     Qt::DirectConnection);
    if (const std::optional<int> failed =
            listen(server, settings, "Tessaro registry listening on %s:%u (%s)\n"))
        return *failed;
    return QCoreApplication::exec();
}

// The worker's settings beyond the listening socket; the failure's exit code, or the options.
Outcome<WorkerOptions> workerOptions(const ListenSettings& settings,
                                     const QCommandLineParser& parser) {
    WorkerOptions options;
    options.token = settings.token;
    options.cacheDir = parser.isSet(QStringLiteral("cache"))
                           ? parser.value(QStringLiteral("cache"))
                           : QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                 .filePath(QStringLiteral("grid"));
    const Outcome<std::uint32_t> threads = threadsOption(parser);
    if (!threads)
        return fail(threads);
    options.threads = *threads;
    options.name = parser.value(QStringLiteral("name"));
    options.testDropAtTask = taskHookOption(parser, QStringLiteral("test-drop-at-task"));
    options.testHangAtTask = taskHookOption(parser, QStringLiteral("test-hang-at-task"));
    options.tls = settings.tls;
    // --registry-ca is read only inside this branch and has no effect without --register.
    if (parser.isSet(QStringLiteral("register"))) {
        const Outcome<Endpoint> registry =
            parseEndpoint(parser.value(QStringLiteral("register")), false, defaultRegistryPort);
        if (!registry)
            return fail(QStringLiteral("--register: %1").arg(registry.error));
        options.registry = *registry;
        if (parser.isSet(QStringLiteral("registry-ca"))) {
            // The worker's own certificate, when it serves with one, is also what it shows a
            // registry that accepts only clients with a certificate it trusts.
            Outcome<QSslConfiguration> tls =
                loadTls({parser.value(QStringLiteral("cert")), parser.value(QStringLiteral("key")),
                         parser.value(QStringLiteral("registry-ca")), false},
                        false);
            if (!tls)
                return fail(tls);
            options.registryTls = *std::move(tls);
        }
    }
    if (parser.isSet(QStringLiteral("advertise"))) {
        const QString advertise = parser.value(QStringLiteral("advertise"));
        // Parsed only to reject a bad address early; what is kept is the typed text, trimmed.
        if (const Outcome<Endpoint> checked = parseEndpoint(advertise, false); !checked)
            return fail(QStringLiteral("--advertise: %1").arg(checked.error));
        options.advertise = advertise.trimmed();
    }
    return Outcome<WorkerOptions>::success(std::move(options));
}

int runWorker(const ListenSettings& settings, const QCommandLineParser& parser) {
    // Comes before anything on disk is touched, so a mistyped option leaves the cache folder as it
    // was.
    const Outcome<WorkerOptions> options = workerOptions(settings, parser);
    if (!options)
        return failWith(options.error);
    if (!QDir().mkpath(options->cacheDir))
        return failWith(
            QStringLiteral("Cannot create the cache folder %1.").arg(options->cacheDir));
    // Job folders of an earlier run are never taken up again; the blob store stays.
    QDir(QDir(options->cacheDir).filePath(QStringLiteral("jobs"))).removeRecursively();

    // The checked options are const, so the connection limit goes into a copy, which the server
    // then takes over.
    WorkerOptions limited = *options;
    limited.maxConnections = connectionLimit(settings, limited.maxConnections);
    GridWorkerServer server(std::move(limited));
    QObject::connect(&server, &GridWorkerServer::logMessage, &server, printLogLine,
                     Qt::DirectConnection);
    if (const std::optional<int> failed =
            listen(server, settings, "Tessaro listening on %s:%u (%s)\n"))
        return *failed;
    // Has to follow a successful listen: with port 0, the port that Studio should dial is known
    // only then.
    server.startRegistration();
    return QCoreApplication::exec();
}

} // namespace

int runTessaro(const QCommandLineParser& parser) {
    const Outcome<ListenSettings> settings = listenSettings(parser);
    if (!settings)
        return failWith(settings.error);
    // A registry never reaches workerOptions, so worker options go unchecked: "--registry
    // --register host:0" starts, while a worker refuses the same address.
    if (settings->registry)
        return runRegistry(*settings);
    return runWorker(*settings, parser);
}

} // namespace kivo::grid
