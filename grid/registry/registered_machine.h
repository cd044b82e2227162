#pragma once

#include <QString>

#include <cstdint>

namespace kivo::grid {

// One worker as a registry keeps and lists it.
struct RegisteredMachine {
    QString name;                // the worker's name (at most 200 UTF-16 code units in a registry)
    QString endpoint;            // "host:port" to dial, exactly as the worker sent it
    std::int32_t cores = 0;      // the worker's thread count
    QString version;             // the worker's build version (at most 50 code units in a registry)
    std::int64_t lastSeenMs = 0; // since its last registration, filled when the list is made

    bool operator==(const RegisteredMachine&) const = default;
};

} // namespace kivo::grid
