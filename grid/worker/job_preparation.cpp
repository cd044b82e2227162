#include "grid/worker/job_preparation.h"

#include "grid/worker/blob_store.h"

#include <QDir>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <climits>
#include <exception>
#include <limits>

namespace kivo::grid {

namespace {

int jobThreads(const PreparationJob& job) {
    return static_cast<int>(std::min<quint32>(job.threads, INT_MAX));
}

// The first input the resolution read whose hash differs from the one the studio sent, as the
// text that ends the preparation; empty when all match.
QString differingInput(const PreparationJob& job, const analysis::StudyInputs& inputs) {
    QHash<QString, QString> sent;
    for (const BundleFile& file : job.files)
        sent.insert(file.path, file.sha256);
    for (auto read = inputs.inputHashes.cbegin(); read != inputs.inputHashes.cend(); ++read) {
        const auto found = sent.constFind(QDir::fromNativeSeparators(read.key()));
        if (found == sent.cend() || *found != read.value())
            return QStringLiteral("Input %1 on the worker does not match the controller's copy.")
                .arg(read.key());
    }
    return {};
}

// What the least demanding task of the study holds: one pair of its lightest scenario.
std::uint64_t smallestTaskNeed(const analysis::StudyInputs& inputs, analysis::ResultForm form) {
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    const std::int64_t points = inputs.points.size();
    for (std::int64_t scenario = 0; scenario < inputs.scenarios.size(); ++scenario) {
        const std::int64_t pair = scenario * points;
        smallest = std::min(smallest, analysis::studyMemoryNeed(inputs, pair, pair + 1, form));
    }
    return smallest;
}

Prepared prepare(const PreparationJob& job) {
    if (job.delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(job.delayMs));
    if (QString error = BlobStore(job.storeRoot).materialize(job.files, job.folder);
        !error.isEmpty())
        return {nullptr, error};
    // The inputs are checked against the job, and the study judged by what its smallest task
    // holds, before the largest of them, the returns, is made.
    const auto judge = [&job](const analysis::StudyInputs& shape) {
        if (QString differing = differingInput(job, shape); !differing.isEmpty())
            return differing;
        return studyRefusal(shape, resultForm(job.chunkMode), job.machineMemory);
    };
    Outcome<analysis::StudyInputs> inputs = analysis::resolveStudyInputs(
        job.folder, job.runPlan, job.runConfig, analysis::InputScope::ProjectOnly, judge);
    if (!inputs)
        return {nullptr, inputs.error};
    inputs->threads = jobThreads(job);
    return {std::make_shared<const analysis::StudyInputs>(*std::move(inputs)), {}};
}

} // namespace

analysis::ResultForm resultForm(bool chunkMode) {
    return chunkMode ? analysis::ResultForm::ChunkFiles : analysis::ResultForm::Message;
}

QString studyRefusal(const analysis::StudyInputs& inputs, analysis::ResultForm form,
                     std::uint64_t machineMemory) {
    return analysis::studyMemoryRefusal(smallestTaskNeed(inputs, form), machineMemory);
}

Prepared prepareJob(const PreparationJob& job) {
    // Drawing the returns or copying the inputs may run out of memory: the job fails, the worker
    // and its other sessions go on.
    try {
        return prepare(job);
    } catch (const std::exception& error) {
        return {nullptr,
                QStringLiteral("Preparation error: %1").arg(QString::fromUtf8(error.what()))};
    }
}

} // namespace kivo::grid
