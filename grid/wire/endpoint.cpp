/*
 * Splits endpoint texts into host and port, and joins them again. parseEndpoint looks only at
 * brackets, colons and the port's range; whether the host is well formed is a separate question
 * for isValidHost. toString puts brackets around a host that contains a colon, the form that
 * parseEndpoint takes apart.
 */
#include "grid/wire/endpoint.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace kivo::grid {

QString Endpoint::toString() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    // In one step: an IPv6 scope such as "%1" must stay as it is.
    return QStringLiteral("%1:%2").arg(shownHost, QString::number(port));
}

bool isValidHost(const QString& host) {
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9_-]{1,63}(\\.[A-Za-z0-9_-]{1,63})*$"));
    // QHostAddress recognises IP literals, among them IPv6 ones, whose colons the name pattern
    // refuses.
    return host.size() <= maxHostLength &&
           (!QHostAddress(host).isNull() || name.match(host).hasMatch());
}

Outcome<Endpoint> parseEndpoint(const QString& text, bool allowPortZero, quint16 defaultPort) {
    const auto refuse = [&text](const char* pattern) {
        return fail(QString::fromLatin1(pattern).arg(text));
    };
    const QString trimmed = text.trimmed();
    Endpoint endpoint{QString(), defaultPort};
    QString portText;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse("\"%1\" is not a valid address.");
        // For "[::1]:7451" close is 4, so three characters from index 1 give "::1" and the rest is
        // ":7451".
        endpoint.host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            portText = rest.mid(1);
        else if (!rest.isEmpty())
            return refuse("\"%1\" is not a valid address.");
    } else if (trimmed.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
        endpoint.host = trimmed.left(colon);
        portText = trimmed.mid(colon + 1);
    } else {
        // An IPv6 host without brackets cannot carry a port: "fe80::1:7451" becomes the host as a
        // whole, with defaultPort.
        endpoint.host = trimmed;
    }
    if (endpoint.host.isEmpty())
        return refuse("\"%1\" has no host.");
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok, 10);
        // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
        if (!ok || port > 65535 || (port == 0 && !allowPortZero))
            return refuse("\"%1\" has an invalid port.");
        endpoint.port = static_cast<quint16>(port);
    }
    return Outcome<Endpoint>::success(endpoint);
}

} // namespace kivo::grid
