/*
 * Estimates memory by walking the containers and adding up, for each element, its own size, its
 * texts and fixed allowances. The two counting functions give a session the totals it charges to
 * its account, and the last one turns such a total into the memory left for other work.
 */
#include "grid/worker/session_holdings.h"

#include <QString>

#include <algorithm>

namespace kivo::grid {

namespace {

constexpr qint64 kTextBlockOverhead = 32; // a text's header and its block's, beside its UTF-16
constexpr qint64 kMissingEntry = 64;
constexpr qint64 kDecodingLeftover = 128;
constexpr qint64 kMapNode = 64;

qint64 textBytes(const QString& text) {
    // An empty text counts as nothing; one of 64 characters counts 32 + 64 * 2 = 160 bytes.
    return text.isEmpty() ? 0 : kTextBlockOverhead + text.size() * qint64(sizeof(QChar));
}

} // namespace

qint64 jobListBytes(const QList<BundleFile>& files) {
    qint64 bytes = 0;
    for (const BundleFile& file : files)
        bytes += qint64(sizeof(BundleFile)) + textBytes(file.path) + textBytes(file.sha256) +
                 kMissingEntry + kDecodingLeftover;
    return bytes;
}

qint64 preparedBytes(const analysis::StudyInputs& inputs) {
    qint64 bytes = qint64(sizeof(analysis::StudyInputs));
    for (const analysis::StudyPoint& point : inputs.points) {
        const ModelPoint& model = point.modelPoint;
        bytes += qint64(sizeof(analysis::StudyPoint)) + textBytes(point.product) +
                 textBytes(model.polNumber) + textBytes(model.sex) + textBytes(model.smokerStat) +
                 textBytes(model.uwClass);
    }
    for (const analysis::ResolvedScenario& scenario : inputs.scenarios) {
        // Capacity is counted rather than size, since a vector keeps all it has reserved.
        bytes += qint64(sizeof(analysis::ResolvedScenario)) +
                 qint64(scenario.returns.returns.capacity() * sizeof(double)) +
                 qint64(scenario.transforms.capacity() * sizeof(engine::MortalityTransform));
        for (const QString& stress : scenario.stresses)
            bytes += textBytes(stress);
    }
    for (const analysis::MortalityTableData& table : inputs.mortality) {
        for (auto rates = table.rates.cbegin(); rates != table.rates.cend(); ++rates)
            bytes += kMapNode + textBytes(rates.key()) + qint64(rates->capacity() * sizeof(double));
    }
    return bytes;
}

std::uint64_t memoryBeside(std::uint64_t machineBytes, qint64 heldBytes) {
    if (machineBytes == 0)
        return 0;
    // A negative total would become a huge number in the unsigned cast, so it counts as 0.
    const auto held = std::uint64_t(std::max<qint64>(heldBytes, 0));
    // Of 1000 bytes, 300 held leave 700; 1000 or more held leave 1, because 0 would read as
    // unknown.
    return held < machineBytes ? machineBytes - held : 1;
}

} // namespace kivo::grid
