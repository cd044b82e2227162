#pragma once

// A grid machine's address: a host and a TCP port, written "host:port" with an IPv6 host in
// square brackets. parseEndpoint is the one parser of endpoint texts.

#include "core/outcome.h"

#include <QString>

namespace kivo::grid {

inline constexpr quint16 defaultGridPort = 7451;
inline constexpr quint16 defaultRegistryPort = 7450;

struct Endpoint {
    QString host; // name or address, IPv6 without brackets
    quint16 port = defaultGridPort;

    QString toString() const;

    bool operator==(const Endpoint&) const = default;
};

// The longest host name DNS allows, and so the longest host a grid endpoint may name.
inline constexpr qsizetype maxHostLength = 253;

// Whether `host` (IPv6 without brackets) can name a machine: at most 253 characters, and an IP
// address or dot-separated labels of 1 to 63 letters, digits, hyphens and underscores.
bool isValidHost(const QString& host);

// Trims the text; "[v6]" and "[v6]:port" take the brackets off, one colon splits host and
// port, no colon or several leave the whole text as the host. An empty port text gives
// `defaultPort`: 7451 for a worker, defaultRegistryPort wherever the endpoint names a registry.
// Port 0 is accepted only when allowPortZero (a listening socket asking for a free port).
// Failures quote the text as given: "\"%1\" is not a valid address.", "\"%1\" has no host.",
// "\"%1\" has an invalid port." The host is not resolved here.
Outcome<Endpoint> parseEndpoint(const QString& text, bool allowPortZero,
                                quint16 defaultPort = defaultGridPort);

} // namespace kivo::grid
