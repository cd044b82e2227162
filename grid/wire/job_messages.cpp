/*
 * Converts the four job messages between plain records and CBOR maps. A "job" lists its files by
 * path, hash and size, "missing" names hashes, a "blob" carries the content for one hash and
 * "ready" reports a pair count. Each toCbor and its read must agree on keys, since a renamed key
 * is simply not found on the other side. Only JobMessage::read can refuse a message; the other
 * three pass on what their fields read as, without checks of their own.
 */
#include "grid/wire/job_messages.h"

#include "grid/wire/cbor_fields.h"
#include "grid/worker/content_address.h"

#include <QCborArray>
#include <QRegularExpression>

namespace kivo::grid {

namespace {

// Only reads the fields; JobMessage::read tests the path and the hash before it keeps the entry.
BundleFile bundleFileFrom(const QCborMap& entry) {
    BundleFile file;
    file.path = cborText(entry.value(QLatin1String("path")));
    file.sha256 = cborText(entry.value(QLatin1String("sha256")));
    file.size = cborInteger(entry.value(QLatin1String("size")));
    return file;
}

} // namespace

bool isValidJobId(const QString& jobId) {
    // The whole text must match: "$" alone would let a final line feed through.
    static const QRegularExpression safeId(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,80}")));
    return safeId.match(jobId).hasMatch();
}

QCborMap JobMessage::toCbor() const {
    // Entries keep the order of `files`. An empty list is written as an empty array, which read
    // then refuses.
    QCborArray entries;
    for (const BundleFile& file : files) {
        QCborMap entry;
        entry.insert(QLatin1String("path"), file.path);
        entry.insert(QLatin1String("sha256"), file.sha256);
        entry.insert(QLatin1String("size"), static_cast<qint64>(file.size));
        entries.append(entry);
    }
    QCborMap message = messageOfType(QLatin1String("job"));
    message.insert(QLatin1String("job"), jobId);
    message.insert(QLatin1String("runPlan"), runPlan);
    message.insert(QLatin1String("runConfig"), runConfig);
    message.insert(QLatin1String("files"), entries);
    message.insert(QLatin1String("chunks"), chunks);
    message.insert(QLatin1String("threads"), threads);
    return message;
}

Outcome<JobMessage> JobMessage::read(const QCborMap& message) {
    JobMessage job;
    job.jobId = cborText(message.value(QLatin1String("job")));
    // The id is tested before the files are looked at, so a message with both wrong reports the
    // id.
    if (!isValidJobId(job.jobId))
        return fail(QStringLiteral("Invalid job id."));
    const QCborArray entries = cborArray(message.value(QLatin1String("files")));
    // The count is bounded before the reserve below, so a received list cannot make it ask for
    // room beyond maximumJobFiles.
    if (entries.isEmpty() || entries.size() > maximumJobFiles)
        return fail(QStringLiteral("A job needs between 1 and 100,000 files."));
    job.files.reserve(entries.size());
    for (const QCborValue& entry : entries) {
        BundleFile file = bundleFileFrom(cborMap(entry));
        // One bad entry refuses the whole job; the entries read before it are dropped with the
        // local record.
        if (!isSafeRelativePath(file.path) || !isSha256Hex(file.sha256))
            return fail(QStringLiteral("Refusing unsafe job file \"%1\".").arg(file.path));
        job.files.append(std::move(file));
    }
    job.runPlan = cborText(message.value(QLatin1String("runPlan")));
    job.runConfig = cborText(message.value(QLatin1String("runConfig")));
    job.chunks = cborIsTrue(message.value(QLatin1String("chunks")));
    // A cap of -4 becomes 0, which means no cap, while 8 stays 8. The explicit type is needed
    // because 0 alone is an int.
    job.threads = std::max<qint64>(0, cborInteger(message.value(QLatin1String("threads"))));
    return Outcome<JobMessage>::success(std::move(job));
}

QCborMap MissingMessage::toCbor() const {
    QCborMap message = messageOfType(QLatin1String("missing"));
    message.insert(QLatin1String("job"), jobId);
    // Under "sha256" this message holds an array of texts, whereas a "blob" holds a single text
    // under the same key.
    message.insert(QLatin1String("sha256"), QCborArray::fromStringList(hashes));
    return message;
}

MissingMessage MissingMessage::read(const QCborMap& message) {
    MissingMessage missing;
    missing.jobId = cborText(message.value(QLatin1String("job")));
    // Hashes keep the order and any repeats of the received array.
    for (const QCborValue& hash : cborArray(message.value(QLatin1String("sha256"))))
        missing.hashes.append(cborText(hash));
    return missing;
}

QCborMap BlobMessage::toCbor() const {
    QCborMap message = messageOfType(QLatin1String("blob"));
    message.insert(QLatin1String("sha256"), sha256);
    // A QByteArray becomes a CBOR byte string, not a text, so binary content arrives unchanged.
    message.insert(QLatin1String("data"), data);
    return message;
}

BlobMessage BlobMessage::read(const QCborMap& message) {
    // The braces fill the members by position, so they must follow the declared order: sha256,
    // then data.
    return {cborText(message.value(QLatin1String("sha256"))),
            cborBytes(message.value(QLatin1String("data")))};
}

QCborMap ReadyMessage::toCbor() const {
    QCborMap message = messageOfType(QLatin1String("ready"));
    message.insert(QLatin1String("job"), jobId);
    message.insert(QLatin1String("pairs"), pairs);
    return message;
}

ReadyMessage ReadyMessage::read(const QCborMap& message) {
    // Filled by position as well: jobId, then pairs.
    return {cborText(message.value(QLatin1String("job"))),
            cborInteger(message.value(QLatin1String("pairs")))};
}

} // namespace kivo::grid
