/*
 * Declares the daemon's command line and reads its numeric options. The identity has to be set
 * before the parser processes the arguments, because the version option prints the application's
 * name and version. Options are only declared here: the parser knows whether one takes a value,
 * not whether the value makes sense, so a wrong number passes parsing and is judged when start-up
 * reads it. The numeric readers expect a parser that has already processed the arguments.
 */
#include "daemon/tessaro_command_line.h"

#include "core/build_info.h"
#include "grid/wire/endpoint.h"
#include "grid/worker/worker_options.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace kivo::grid {

void setTessaroIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Kivo Tessaro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kivo"));
    QCoreApplication::setApplicationVersion(build::version());
}

void addTessaroOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Kivo worker agent. Set KIVO_GRID_TOKEN to the secret shared with Studio before "
        "starting."));
    parser.addHelpOption();
    parser.addVersionOption();
    // An empty value name makes a QCommandLineOption a flag without an argument, as for --registry
    // and --allow-plaintext; with any other value name the parser demands a value.
    const auto add = [&parser](const char* name, const QString& help, const char* value) {
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(name), help, QString::fromLatin1(value)));
    };
    add("listen",
        QStringLiteral("Address and port to listen on (default 127.0.0.1:%1; port 0 = any free "
                       "port).")
            .arg(defaultGridPort),
        "host:port");
    add("cache", QStringLiteral("Folder for cached inputs and job folders."), "dir");
    add("threads", QStringLiteral("Worker threads (default: all cores)."), "n");
    add("name", QStringLiteral("Name reported to Studio (default: host name)."), "name");
    add("cert", QStringLiteral("TLS certificate chain (PEM)."), "file");
    add("key", QStringLiteral("TLS private key (PEM, unencrypted)."), "file");
    add("ca", QStringLiteral("Trusted CA bundle for client certificates (PEM)."), "file");
    add("require-client-cert",
        QStringLiteral("Require Studio to present a certificate signed by --ca (mutual TLS)."), "");
    add("allow-plaintext",
        QStringLiteral("Allow unencrypted connections on a non-loopback address. Policy data "
                       "would cross the network in clear text."),
        "");
    add("registry",
        QStringLiteral("Run as the grid registry (default port %1) instead of a worker: workers "
                       "register here and Studio asks it which machines are available.")
            .arg(defaultRegistryPort),
        "");
    add("register",
        QStringLiteral("Worker: register with this registry (host:port) so Studio can find this "
                       "machine."),
        "host:port");
    add("advertise",
        QStringLiteral("Worker: address Studio should dial (default: this host name and the "
                       "listen port). Must match the TLS certificate."),
        "host:port");
    add("registry-ca",
        QStringLiteral("Worker: register over TLS, trusting this CA bundle for the registry's "
                       "certificate (PEM)."),
        "file");
    add("test-drop-at-task",
        QStringLiteral("Testing only: drop the connection when task N arrives."), "n");
    add("test-hang-at-task", QStringLiteral("Testing only: stop responding when task N arrives."),
        "n");
}

Outcome<std::uint32_t> threadsOption(const QCommandLineParser& parser) {
    const QString text = parser.value(QStringLiteral("threads"));
    bool ok = false;
    const qulonglong threads = text.toULongLong(&ok, 10);
    // Digits beyond what 64 bits hold are a number too large, not a text that is no number.
    static const QRegularExpression digits(QStringLiteral("^\\s*\\+?[0-9]+\\s*$"));
    // 4294967296 converts and fails the range test. 99999999999999999999 does not fit 64 bits, so
    // `ok` is false and the pattern catches it. "abc", "-1" and the empty text of an absent option
    // meet neither condition and go on to give 0.
    if ((ok && threads > maxWorkerThreads) || (!ok && digits.match(text).hasMatch()))
        return fail(QStringLiteral("--threads %1 is above the largest supported thread count, %2.")
                        .arg(text.trimmed(), QString::number(maxWorkerThreads)));
    return Outcome<std::uint32_t>::success(ok ? static_cast<std::uint32_t>(threads) : 0);
}

// Keeps an absent option apart from an unreadable one: without the option the result is -1, while
// "abc" gives 0 and "7" gives 7. A typed "-1" reads the same as an absent option. `name` comes
// without the leading dashes.
std::int32_t taskHookOption(const QCommandLineParser& parser, const QString& name) {
    if (!parser.isSet(name))
        return -1;
    // QString::toInt gives 0 for a text that is no 32-bit decimal number.
    return parser.value(name).toInt(nullptr, 10);
}

} // namespace kivo::grid
