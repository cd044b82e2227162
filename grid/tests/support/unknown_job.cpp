/*
 * Builds a job message from made-up file entries: entry 1 is inputs/f1.bin with the hex SHA-256 of
 * the text "1" and a size of 1, so every entry has its own hash.
 */
#include "grid/tests/support/unknown_job.h"

#include "grid/wire/job_messages.h"

#include <QCryptographicHash>

namespace kivo::grid::test {

QCborMap unknownJob(int files) {
    JobMessage job;
    job.jobId = QStringLiteral("unknown");
    for (int i = 0; i < files; ++i)
        job.files.append({QStringLiteral("inputs/f%1.bin").arg(i),
                          QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i),
                                                                       QCryptographicHash::Sha256)
                                                  .toHex()),
                          1});
    return job.toCbor();
}

} // namespace kivo::grid::test
