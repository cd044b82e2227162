#pragma once

// The messages that ship a job to a worker and report it prepared: "job" and "blob" from the
// studio, "missing" and "ready" from the worker. Each record writes its keys in the protocol's
// order and reads a received map by the grid's reading rules (cbor_fields.h). Plain values;
// usable from any thread.

#include "core/outcome.h"
#include "grid/worker/bundle_file.h"

#include <QByteArray>
#include <QCborMap>
#include <QList>
#include <QString>
#include <QStringList>

namespace kivo::grid {

inline constexpr qsizetype maximumJobFiles = 100000;

// 1 to 80 characters, each a letter A-Z or a-z, a digit, "_", "." or "-": it names a folder.
bool isValidJobId(const QString& jobId);

struct JobMessage {
    QString jobId;
    QString runPlan;
    QString runConfig;
    QList<BundleFile> files; // the study's input files and the project manifest
    bool chunks = false;     // results asked for as chunk files
    qint64 threads = 0;      // the job's thread cap on the worker; 0 = none

    QCborMap toCbor() const;

    // The job a worker accepts, or its refusal: "Invalid job id.", "A job needs between 1 and
    // 100,000 files.", "Refusing unsafe job file \"%1\"." (the first entry whose path or hash
    // fails its check, %1 its path as sent). A negative thread cap reads as 0.
    static Outcome<JobMessage> read(const QCborMap& message);
};

struct MissingMessage {
    QString jobId;
    QStringList hashes; // contents the worker's store lacks, each once

    QCborMap toCbor() const;
    static MissingMessage read(const QCborMap& message);
};

struct BlobMessage {
    QString sha256;
    QByteArray data; // the whole content

    QCborMap toCbor() const;
    static BlobMessage read(const QCborMap& message);
};

struct ReadyMessage {
    QString jobId;
    qint64 pairs = 0; // the pairs of the study the worker resolved

    QCborMap toCbor() const;
    static ReadyMessage read(const QCborMap& message);
};

} // namespace kivo::grid
