#include "analysis/study_memory.h"

#include "analysis/adequacy_study.h"
#include "analysis/batch_sums.h"
#include "analysis/pair_evaluation.h"
#include "analysis/worker_threads.h"
#include "engine/freed_memory.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#elif __has_include(<unistd.h>)
#include <unistd.h>
#endif
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

namespace kivo::analysis {

namespace {

// Per trial of a pair in hand: lapse year, comorbidity factor, the premium search's bounds and
// open list, and the columns of the years whose percentiles are drawn together.
constexpr std::uint64_t kPairBytesPerTrial = 4 + 8 + 2 * 8 + 8 + 4 + 8 * 8;
constexpr std::uint64_t kCellBytes = sizeof(std::int64_t);
// Writing the sums as chunk files holds, beside the sums, the database's copy of a part of them
// and its compressed pages: a share of the sums, in eighths, and with it a record of each row
// (its key, its trial and where its cells are) and the cells of a row group, of at most the rows
// the writer puts in one, four times: as taken, as the column's values, and as its pages before
// and after compression, which cells that do not compress do not shrink (as measured with cells
// that differ in every year and trial, of few pairs with many sums on few threads).
constexpr std::uint64_t kWritingEighths = 2;
constexpr std::uint64_t kSumRecordBytes = 48;
constexpr std::uint64_t kWriterRowGroupRows = 16384;
constexpr std::uint64_t kRowGroupCopies = 4;
// A chunk's files at worst, whatever their cells: a cell that does not compress keeps its 8 bytes
// and a little of its page's room; each row of the sums file (a key's trial) takes its key, its
// trial and its lists' entries, each pair's row of the rows file its fixed fields and list
// entries beside its texts and its doubles, and each file its metadata.
constexpr std::uint64_t kCellBytesPerSpareFileByte = 512;
constexpr std::uint64_t kFileBytesPerSumsRow = 24;
constexpr std::uint64_t kFileBytesPerPair = 1024;
// A double of a row's lists, as a file or a message carries it at worst (a CBOR double's head).
constexpr std::uint64_t kFileBytesPerDouble = 9;
constexpr std::uint64_t kFileOverheadBytes = 1ull << 20;
// Reading a task's chunk back holds its sums as they are rebuilt and, beside them, the
// database's pages as it reads them: one and a half times the task's sums, in eighths of them.
constexpr std::uint64_t kReadBackEighths = 12;

// A thread maps its stack and, once it allocates, an arena of the C library's allocator, which
// reserves this much address space; beside a study's own threads a few of the process's own come
// and go: the event loop's, the pool's that prepares a job or leads a task, the network's.
constexpr std::uint64_t kArenaBytes = 64ull << 20;
constexpr std::uint64_t kUnlimitedStackBytes = 32ull << 20;
constexpr std::uint64_t kSpareThreads = 4;

constexpr double kBytesPerGibibyte = 1024.0 * 1024.0 * 1024.0;

std::uint64_t horizonOf(const StudyInputs& inputs, const ResolvedScenario& scenario) {
    return std::min<std::uint64_t>(scenario.returns.years, inputs.projectionYears);
}

std::uint64_t blockBytes(const StudyInputs& inputs, const ResolvedScenario& scenario) {
    return 2 * scenario.returns.trials * horizonOf(inputs, scenario) * kCellBytes;
}

std::uint64_t returnsBytes(const StudyInputs& inputs) {
    std::uint64_t bytes = 0;
    for (const ResolvedScenario& scenario : inputs.scenarios)
        bytes += scenario.returns.trials * scenario.returns.years * sizeof(double);
    return bytes;
}

// What pairs [from, to) of a study add to and hold: the blocks of every key they meet (each
// scenario's total and its product codes) and their rows, the largest block and the largest pair
// in hand, and their trials.
struct RangeShape {
    std::uint64_t sums = 0;
    std::uint64_t sumsRows = 0;   // a row for each trial of each key
    std::uint64_t largestRow = 0; // the cells of one row, in bytes
    std::uint64_t largestBlock = 0;
    std::uint64_t largestPair = 0;
    std::uint64_t trials = 0;
    std::uint64_t mostTrials = 0; // of one pair
    std::uint64_t rowBytes = 0;   // the pairs' rows as a chunk's rows file holds them at worst
};

// The characters of a pair's texts, each taking at most three bytes in UTF-8.
std::uint64_t textBytes(const StudyPoint& point, const ResolvedScenario& scenario) {
    qsizetype characters =
        point.product.size() + point.modelPoint.polNumber.size() + scenario.name.size();
    for (const QString& stress : scenario.stresses)
        characters += stress.size();
    return 3 * static_cast<std::uint64_t>(characters);
}

// The years of the paths a point keeps under a scenario: its horizon, or fewer where the rates
// of the point's life in the scenario's table end sooner.
std::uint64_t pathYears(const StudyInputs& inputs, const ResolvedScenario& scenario,
                        const StudyPoint& point) {
    const auto table = inputs.mortality.constFind(scenario.baseTable);
    if (table == inputs.mortality.constEnd())
        return horizonOf(inputs, scenario);
    const ModelPoint& mp = point.modelPoint;
    const std::uint64_t rates = table->rateCount(mp.sex, mp.smokerStat, mp.ageAtEntry);
    const auto inForce = static_cast<std::uint64_t>(std::max(0, yearsInForce(mp)));
    return std::min(horizonOf(inputs, scenario), rates > inForce ? rates - inForce : 0);
}

RangeShape rangeShape(const StudyInputs& inputs, std::int64_t from, std::int64_t to) {
    const std::int64_t pointCount = inputs.points.size();
    const bool rowBands = AdequacyStudy::pairCount(inputs) <= kRowBandPairLimit;
    std::set<BatchSums::Key> keys;
    RangeShape shape;
    for (std::int64_t pair = from; pair < to; ++pair) {
        const std::int64_t scenario = pair / pointCount;
        const ResolvedScenario& resolved = inputs.scenarios[scenario];
        const StudyPoint& point = inputs.points[pair % pointCount];
        // The first pair of the range and of every scenario in it bring the scenario's total.
        if (pair == from || pair % pointCount == 0) {
            shape.largestBlock = std::max(shape.largestBlock, blockBytes(inputs, resolved));
            keys.insert({scenario, BatchSums::kTotalCode});
        }
        keys.insert({scenario, point.modelPoint.spCode});
        const std::uint64_t trials = resolved.returns.trials;
        // Paths are kept only for rows with bands of their own, so of few pairs.
        const std::uint64_t paths =
            rowBands ? 2 * trials * pathYears(inputs, resolved, point) * sizeof(double) : 0;
        shape.largestPair = std::max(shape.largestPair, trials * kPairBytesPerTrial + paths);
        shape.trials += trials;
        shape.mostTrials = std::max(shape.mostTrials, trials);
        // In force by year, and the ten bands of rows with bands of their own; two lists by
        // target.
        const std::uint64_t doubles = horizonOf(inputs, resolved) * (rowBands ? 11 : 1) +
                                      2 * static_cast<std::uint64_t>(inputs.targets.size());
        shape.rowBytes +=
            kFileBytesPerPair + textBytes(point, resolved) + doubles * kFileBytesPerDouble;
    }
    for (const BatchSums::Key& key : keys) {
        const ResolvedScenario& scenario = inputs.scenarios[key.scenario];
        shape.sums += blockBytes(inputs, scenario);
        shape.sumsRows += scenario.returns.trials;
        shape.largestRow = std::max(shape.largestRow, 2 * horizonOf(inputs, scenario) * kCellBytes);
    }
    return shape;
}

std::int64_t clampedPair(const StudyInputs& inputs, std::int64_t pair) {
    return std::clamp<std::int64_t>(pair, 0, AdequacyStudy::pairCount(inputs));
}

// The need and the room as a refusal names them: to a tenth of a GiB, or where both would read
// alike, to a hundredth with the need rounded up and the room down, so that the two differ.
std::pair<QString, QString> refusalFigures(std::uint64_t needBytes, std::uint64_t roomBytes) {
    const double need = static_cast<double>(needBytes) / kBytesPerGibibyte;
    const double room = static_cast<double>(roomBytes) / kBytesPerGibibyte;
    const auto text = [](double gibibytes, int decimals) {
        return QString::number(gibibytes, 'f', decimals);
    };
    if (text(need, 1) != text(room, 1))
        return {text(need, 1), text(room, 1)};
    return {text(std::ceil(need * 100) / 100, 2), text(std::floor(room * 100) / 100, 2)};
}

std::uint64_t pageBytes() {
#if defined(_SC_PAGE_SIZE)
    const long bytes = sysconf(_SC_PAGE_SIZE);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 4096;
#else
    return 4096;
#endif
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

#if __has_include(<sys/resource.h>)
// The soft limit of `resource`; 0 for none.
std::uint64_t softLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<std::uint64_t>(limit.rlim_cur);
    return 0;
}

std::uint64_t addressSpaceLimit() {
    return softLimit(RLIMIT_AS);
}

// The stack a new thread maps: the stack limit, or the C library's default without one.
std::uint64_t threadStackBytes() {
    const std::uint64_t limit = softLimit(RLIMIT_STACK);
    return limit != 0 ? limit : kUnlimitedStackBytes;
}
#else
std::uint64_t addressSpaceLimit() {
    return 0;
}

std::uint64_t threadStackBytes() {
    return kUnlimitedStackBytes;
}
#endif

// What this process maps now without holding it: the program's and its libraries' pages not
// read, the stacks and allocator arenas of its threads beyond what they use. 0 when unknown.
std::uint64_t mappedNotResident() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> pages = statm.readLine(128).split(' ');
    const std::uint64_t size = pages.value(0).toULongLong();
    const std::uint64_t resident = pages.value(1).toULongLong();
    return size > resident ? (size - resident) * pageBytes() : 0;
}

// The smaller of two limits, 0 standing for none.
std::uint64_t tighter(std::uint64_t a, std::uint64_t b) {
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// A limit file's number; "max", a number too large to be a limit, or no file is none.
std::uint64_t limitIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const std::uint64_t bytes = file.readLine(64).trimmed().toULongLong(&ok);
    return ok && bytes < (std::uint64_t(1) << 62) ? bytes : 0;
}

// The smallest limit in `fileName` of the group at `group` under `root` and of the groups above
// it; a group that is not there (as inside a container, whose own group is the root) is skipped.
std::uint64_t limitAlong(const QString& root, QString group, const QString& fileName) {
    std::uint64_t limit = 0;
    for (;;) {
        limit = tighter(limit, limitIn(QDir(root + group).filePath(fileName)));
        if (group.isEmpty() || group == QLatin1String("/"))
            return limit;
        group = group.left(std::max<qsizetype>(0, group.lastIndexOf(QLatin1Char('/'))));
    }
}

// The pairs whose paths are held at once while `workers` workers compute a range. Each worker
// holds a pair it takes whole. A pair cut into slices is held by the workers of its slices, and
// after them until its bands are drawn: about workers / slices pairs are being sliced, and
// beside them up to four (as measured on eight workers) are starting or drawing their bands.
std::uint64_t pairsInHand(const RangeShape& shape, std::size_t workers) {
    const auto most =
        static_cast<std::uint64_t>(pieceTrials(static_cast<std::int64_t>(shape.trials), workers));
    if (shape.mostTrials <= most)
        return workers;
    const std::uint64_t slices = (shape.mostTrials + most - 1) / most;
    return std::min<std::uint64_t>(workers, (workers + slices - 1) / slices + 4);
}

// What a chunk's two files of a range of `shape` take at worst.
std::uint64_t fileBytes(const RangeShape& shape) {
    return shape.sums + shape.sums / kCellBytesPerSpareFileByte +
           shape.sumsRows * kFileBytesPerSumsRow + shape.rowBytes + 2 * kFileOverheadBytes;
}

// Computing pairs [from, to) and writing their sums as chunk files, then sending the result in
// `sent` where it is sent: the larger of the pairs in hand and the writing beside the sums, or
// what the sending holds.
std::uint64_t computingNeed(const StudyInputs& inputs, std::int64_t from, std::int64_t to,
                            std::optional<ResultForm> sent) {
    const RangeShape shape = rangeShape(inputs, from, to);
    const std::uint64_t inHand =
        pairsInHand(shape, workerCount(inputs.threads, to - from)) * shape.largestPair;
    const std::uint64_t rowGroups =
        kRowGroupCopies * std::min(shape.sumsRows, kWriterRowGroupRows) * shape.largestRow;
    // The writing thread's allocator keeps what it freed of the row groups, up to its arena's
    // share, while it takes the next.
    const std::uint64_t writing = shape.sums * kWritingEighths / 8 +
                                  shape.sumsRows * kSumRecordBytes + rowGroups +
                                  std::min(rowGroups, engine::kKeptFreedHeapBytes);
    const std::uint64_t computing = shape.sums + std::max(inHand, writing);
    // A worker sends its chunk's files once it has let go of their sums: the files' bytes, read
    // straight into the one frame that carries them, and a window of it handed to the
    // connection, twice over with TLS (in the clear and encrypted). A message is written from
    // the sums, which are held until it is whole; it takes no more than the files would.
    const std::uint64_t frame = fileBytes(shape) + 2 * kResultSendWindow;
    const std::uint64_t sending = !sent                             ? 0
                                  : *sent == ResultForm::ChunkFiles ? frame
                                                                    : shape.sums + frame;
    return kStudyProgramBytes + returnsBytes(inputs) + std::max(computing, sending);
}

} // namespace

std::uint64_t studyMemoryNeed(const StudyInputs& inputs, std::int64_t first, std::int64_t end,
                              ResultForm form) {
    const std::int64_t from = clampedPair(inputs, first);
    const std::int64_t to = std::max(from, clampedPair(inputs, end));
    return computingNeed(inputs, from, to, form);
}

std::uint64_t localRunMemoryNeed(const StudyInputs& inputs) {
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    const RangeShape shape = rangeShape(inputs, 0, pairs);
    // The bands of a block are drawn from its cells as doubles, a band at a time.
    const std::uint64_t bands =
        kStudyProgramBytes + returnsBytes(inputs) + shape.sums + shape.largestBlock / 2;
    return std::max(computingNeed(inputs, 0, pairs, std::nullopt), bands);
}

std::uint64_t chunkFileBytes(const StudyInputs& inputs, std::int64_t first, std::int64_t end) {
    const std::int64_t from = clampedPair(inputs, first);
    return fileBytes(rangeShape(inputs, from, std::max(from, clampedPair(inputs, end))));
}

std::uint64_t gridControllerMemoryNeed(const StudyInputs& inputs, std::int64_t taskPairs,
                                       std::int64_t workers, bool keepsChunks) {
    const std::int64_t pairs = AdequacyStudy::pairCount(inputs);
    const std::int64_t size = std::max<std::int64_t>(1, taskPairs);
    std::uint64_t largestTask = 0;
    std::uint64_t largestResult = 0;
    for (std::int64_t first = 0; first < pairs; first += size) {
        const RangeShape task = rangeShape(inputs, first, std::min(pairs, first + size));
        largestTask = std::max(largestTask, task.sums);
        largestResult = std::max(largestResult, fileBytes(task));
    }
    const RangeShape all = rangeShape(inputs, 0, pairs);
    // One result is read and added at a time: where the run keeps chunk files, read back from
    // them once its message is let go of, and one that waits for the ranges before it let go of
    // again until its turn; otherwise added straight from its message, and one at most held while
    // it waits. The other workers' links hold what they read of theirs before they were held back.
    const std::uint64_t adding =
        keepsChunks ? std::max(largestResult, largestTask + largestTask * kReadBackEighths / 8)
                    : largestResult;
    const std::uint64_t waiting = workers > 1 && !keepsChunks ? largestResult : 0;
    const auto others = static_cast<std::uint64_t>(std::max<std::int64_t>(0, workers - 1));
    return kStudyProgramBytes + returnsBytes(inputs) + all.sums +
           std::max(adding + waiting + others * 2 * kResultReadWindow, all.largestBlock / 2);
}

std::uint64_t cgroupMemoryLimit(const QString& cgroupRoot, const QByteArray& selfCgroup) {
    std::uint64_t version2 = 0;
    std::uint64_t version1 = 0;
    // Lines "id:controllers:path"; version 2's has id 0 and no controllers.
    for (const QByteArray& line : selfCgroup.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromUtf8(fields.mid(2).join(':'));
        if (fields[0] == "0" && fields[1].isEmpty())
            version2 = limitAlong(cgroupRoot, path, QStringLiteral("memory.max"));
        else if (fields[1].split(',').contains("memory"))
            version1 = limitAlong(cgroupRoot + QStringLiteral("/memory"), path,
                                  QStringLiteral("memory.limit_in_bytes"));
    }
    return version2 != 0 ? version2 : version1;
}

std::uint64_t addressSpaceRoom(std::uint64_t limit, const MappedBeside& beside) {
    if (limit == 0)
        return 0;
    const std::uint64_t threads = beside.threads + kSpareThreads;
    const std::uint64_t mapped =
        std::max(beside.now, beside.idle + threads * (beside.stackBytes + kArenaBytes));
    // A limit that leaves no room at all still refuses, naming a room of nothing.
    return limit > mapped ? limit - mapped : 1;
}

std::uint64_t machineMemory(unsigned threads) {
    QFile self(QStringLiteral("/proc/self/cgroup"));
    const QByteArray groups = self.open(QIODevice::ReadOnly) ? self.readAll() : QByteArray();
    // What the process mapped before its first judgement, so before any study's thread: every
    // later one finds those threads' stacks and arenas mapped, and must not count them twice.
    static const std::uint64_t idle = mappedNotResident();
    const unsigned studyThreads =
        threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t addressSpace = addressSpaceRoom(
        addressSpaceLimit(), {idle, mappedNotResident(), studyThreads, threadStackBytes()});
    return tighter(tighter(physicalMemory(), addressSpace),
                   cgroupMemoryLimit(QStringLiteral("/sys/fs/cgroup"), groups));
}

QString studyMemoryRefusal(std::uint64_t needBytes, std::uint64_t machineBytes) {
    if (machineBytes == 0 || needBytes <= machineBytes)
        return {};
    const auto [need, room] = refusalFigures(needBytes, machineBytes);
    return QStringLiteral("This study needs about %1 GiB of memory; this machine has %2 GiB.")
        .arg(need, room);
}

} // namespace kivo::analysis
