#include "grid/worker/job_preparation.h"

#include "grid/worker/blob_store.h"

#include <QDir>
#include <QHash>
#include <QThread>

namespace kivo::grid {

Prepared prepareJob(const PreparationJob& job) {
    if (job.delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(job.delayMs));
    if (QString error = BlobStore(job.storeRoot).materialize(job.files, job.folder);
        !error.isEmpty())
        return {nullptr, error};
    Outcome<analysis::StudyInputs> inputs = analysis::resolveStudyInputs(
        job.folder, job.runPlan, job.runConfig, analysis::InputScope::ProjectOnly);
    if (!inputs)
        return {nullptr, inputs.error};

    QHash<QString, QString> sent;
    for (const BundleFile& file : job.files)
        sent.insert(file.path, file.sha256);
    for (auto read = inputs->inputHashes.cbegin(); read != inputs->inputHashes.cend(); ++read) {
        const auto found = sent.constFind(QDir::fromNativeSeparators(read.key()));
        if (found == sent.cend() || *found != read.value())
            return {nullptr,
                    QStringLiteral("Input %1 on the worker does not match the controller's copy.")
                        .arg(read.key())};
    }
    inputs->threads = static_cast<int>(std::min<quint32>(job.threads, INT_MAX));
    return {std::make_shared<const analysis::StudyInputs>(*std::move(inputs)), {}};
}

} // namespace kivo::grid
