#include "analysis/study_memory.h"

#include "analysis/adequacy_study.h"
#include "analysis/batch_sums.h"
#include "analysis/pair_evaluation.h"
#include "analysis/worker_threads.h"

#include <algorithm>
#include <set>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#elif __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace kivo::analysis {

namespace {

// What the program holds whatever the study: its code, the toolkit and the embedded database.
constexpr std::uint64_t kProgramBytes = 200ull << 20;
// Per trial of a pair in hand: lapse year, comorbidity factor, the premium search's bounds and
// open list, and the columns of the years whose percentiles are drawn together.
constexpr std::uint64_t kPairBytesPerTrial = 4 + 8 + 2 * 8 + 8 + 4 + 8 * 8;
constexpr std::uint64_t kCellBytes = sizeof(std::int64_t);
// Writing the sums as chunk files holds, beside the sums, the database's copy of a part of them
// and its compressed pages: a share of the sums, in eighths.
constexpr std::uint64_t kWritingEighths = 2;

constexpr double kBytesPerGigabyte = 1024.0 * 1024.0 * 1024.0;

std::uint64_t horizonOf(const StudyInputs& inputs, const ResolvedScenario& scenario) {
    return std::min<std::uint64_t>(scenario.returns.years, inputs.projectionYears);
}

QString gigabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / kBytesPerGigabyte, 'f', 1);
}

} // namespace

std::uint64_t studyMemoryNeed(const StudyInputs& inputs, std::int64_t first, std::int64_t end) {
    const std::int64_t total = AdequacyStudy::pairCount(inputs);
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, total);
    const std::int64_t to = std::clamp<std::int64_t>(end, from, total);
    const std::int64_t pointCount = inputs.points.size();

    std::uint64_t returns = 0;
    for (const ResolvedScenario& scenario : inputs.scenarios)
        returns += scenario.returns.trials * scenario.returns.years * sizeof(double);

    // Every key the pairs add to, and the totals of their scenarios; the largest pair met.
    std::set<BatchSums::Key> keys;
    std::uint64_t largestPair = 0;
    const bool rowBands = total <= kRowBandPairLimit;
    for (std::int64_t pair = from; pair < to; ++pair) {
        const std::int64_t scenario = pair / pointCount;
        if (pair == from || pair % pointCount == 0) {
            const ResolvedScenario& resolved = inputs.scenarios[scenario];
            const std::uint64_t trials = resolved.returns.trials;
            const std::uint64_t paths =
                rowBands ? 2 * trials * horizonOf(inputs, resolved) * sizeof(double) : 0;
            largestPair = std::max(largestPair, trials * kPairBytesPerTrial + paths);
            keys.insert({scenario, BatchSums::kTotalCode});
        }
        keys.insert({scenario, inputs.points[pair % pointCount].modelPoint.spCode});
    }
    std::uint64_t sums = 0;
    for (const BatchSums::Key& key : keys) {
        const ResolvedScenario& scenario = inputs.scenarios[key.scenario];
        sums += 2 * scenario.returns.trials * horizonOf(inputs, scenario) * kCellBytes;
    }
    const std::uint64_t inHand = workerCount(inputs.threads, to - from) * largestPair;
    return kProgramBytes + returns + sums + std::max(inHand, sums * kWritingEighths / 8);
}

std::uint64_t physicalMemory() {
#if defined(__APPLE__)
    std::uint64_t bytes = 0;
    std::size_t size = sizeof bytes;
    return sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) == 0 ? bytes : 0;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
#else
    return 0;
#endif
}

QString studyMemoryRefusal(const StudyInputs& inputs, std::int64_t first, std::int64_t end,
                           std::uint64_t physicalBytes) {
    const std::uint64_t need = studyMemoryNeed(inputs, first, end);
    if (physicalBytes == 0 || need <= physicalBytes)
        return {};
    return QStringLiteral("This study needs about %1 GB of memory; this machine has %2 GB.")
        .arg(gigabytes(need), gigabytes(physicalBytes));
}

} // namespace kivo::analysis
