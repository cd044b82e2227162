/*
 * Builds a throwaway set of keys and certificates by writing one extension file and then running a
 * fixed list of openssl commands in a temporary folder. The commands depend on their order, since
 * the signing steps read the CA files and requests that earlier ones wrote. The first failure ends
 * the work with null and a text in `error`, and the folder goes with the object that owns it.
 */
#include "grid/tests/support/test_certificates.h"

#include <QFile>
#include <QProcess>

namespace kivo::grid::test {

namespace {

// Runs openssl in `folder`; an empty text on success, else what went wrong.
QString openssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    // This also catches a program that could not be started: waitForFinished then returns false
    // and errorString() gives the reason.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2 %3")
            .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                 QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

// Cuts at every space and knows no quoting, so no single argument in the command list may contain
// a space.
QStringList split(const char* command) {
    return QString::fromLatin1(command).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

std::unique_ptr<TestCertificates> TestCertificates::make(QString* error) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<TestCertificates> made(new TestCertificates);
    if (!made->folder.isValid()) {
        *error = QStringLiteral("Cannot create a temporary folder.");
        return nullptr;
    }
    const QString dir = made->folder.path();
    QFile extensions(made->path("leaf.ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                         "basicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth,clientAuth\n") < 0) {
        *error = QStringLiteral("Cannot write the certificate extensions.");
        return nullptr;
    }
    // Closing flushes the buffered text to disk before openssl, a separate process, reads it.
    extensions.close();
    const char* const commands[] = {
        "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "
        "/CN=Kivo-Test-CA",
        "req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost",
        "x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile leaf.ext",
        "req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=kivo-studio",
        "x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 "
        "-extfile leaf.ext",
        "req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.crt -days 2 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost",
        "ecparam -name prime256v1 -genkey -noout -out ec.key",
        "req -x509 -new -key ec.key -out ec.crt -days 2 -subj /CN=localhost "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost",
        "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass pass:secret "
        "-out encrypted.key",
    };
    for (const char* command : commands) {
        *error = openssl(dir, split(command));
        if (!error->isEmpty())
            return nullptr;
    }
    return made;
}

} // namespace kivo::grid::test
