/*
 * Fixed lookup tables that give each connection end its proof label, its name in the "hello" and
 * the ends it may face. The handshake derives its MACs from these labels, so changing one breaks
 * authentication with peers that still use the old text. expectedAnswerer and acceptedDiallers
 * state the same pairing from opposite sides and must change together.
 */
#include "grid/wire/connection_end.h"

namespace kivo::grid {

QByteArray proofRole(ConnectionEnd end) {
    switch (end) {
    case ConnectionEnd::StudioLink:
        return QByteArrayLiteral("controller");
    case ConnectionEnd::RegistrationClient:
        return QByteArrayLiteral("registration");
    case ConnectionEnd::RegistryQuery:
        return QByteArrayLiteral("registry-query");
    case ConnectionEnd::WorkerSession:
        return QByteArrayLiteral("worker");
    case ConnectionEnd::RegistrySession:
        return QByteArrayLiteral("registry");
    }
    // Reached only by a value without a case above, which is undefined behaviour; a new end needs
    // its own label.
    Q_UNREACHABLE();
}

QString helloRole(ConnectionEnd answering) {
    // Everything except RegistrySession gives "worker", dialling ends included, so pass an
    // answering end.
    return answering == ConnectionEnd::RegistrySession ? QStringLiteral("registry")
                                                       : QStringLiteral("worker");
}

ConnectionEnd expectedAnswerer(ConnectionEnd dialling) {
    return dialling == ConnectionEnd::StudioLink ? ConnectionEnd::WorkerSession
                                                 : ConnectionEnd::RegistrySession;
}

QList<ConnectionEnd> acceptedDiallers(ConnectionEnd answering) {
    if (answering == ConnectionEnd::RegistrySession)
        return {ConnectionEnd::RegistrationClient, ConnectionEnd::RegistryQuery};
    return {ConnectionEnd::StudioLink};
}

} // namespace kivo::grid
