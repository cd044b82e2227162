#pragma once

// The five kinds of grid connection end. Each proves the shared token under its own role
// label, so a proof made for one kind of connection never authenticates another: a relayed
// registration proof cannot open a worker, and a registry's proof cannot pass for a worker's.

#include <QByteArray>
#include <QList>
#include <QString>

namespace kivo::grid {

enum class ConnectionEnd {
    // Dialling sides.
    StudioLink,         // the studio's link to a worker
    RegistrationClient, // a worker registering with a registry
    RegistryQuery,      // the studio asking a registry for its machines
    // Answering sides.
    WorkerSession,   // a worker serving the studio
    RegistrySession, // a registry serving registrations and queries
};

// The role label that this end's proofs are computed over.
QByteArray proofRole(ConnectionEnd end);

// The "role" an answering end names in its "hello": "worker" or "registry".
QString helloRole(ConnectionEnd answering);

// The answering end that a dialling end expects to reach.
ConnectionEnd expectedAnswerer(ConnectionEnd dialling);

// The dialling ends that an answering end lets in: a worker session only the studio's link;
// a registry session registrations and queries, each told apart by its proof.
QList<ConnectionEnd> acceptedDiallers(ConnectionEnd answering);

} // namespace kivo::grid
