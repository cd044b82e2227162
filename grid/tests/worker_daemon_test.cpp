// A real Tessaro worker serving several studios at once: a job that fails on the worker leaves the
// others running, large inputs one after another are all prepared, and prepared studies are kept
// as long as the machine's memory has room for them.

#include "analysis/adequacy_study.h"
#include "analysis/study_memory.h"
#include "core/tests/support/text_printers.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/job_messages.h"
#include "grid/wire/partial_codec.h"
#include "grid/wire/task_messages.h"
#include "grid/worker/session_holdings.h"
#include "grid/worker/worker_options.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

// One Tessaro worker on 127.0.0.1 with its own cache folder.
class Worker : public TessaroProcess {
public:
    explicit Worker(const QString& cache, const TessaroLaunch& launch = {})
        : TessaroProcess(QStringLiteral(KIVO_TESSARO),
                         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--cache"), cache},
                         QString::fromUtf8(workerToken), launch) {}
};

class WorkerDaemonTest : public testing::Test {
protected:
    QString cache() const { return m_folder.filePath(QStringLiteral("cache")); }

private:
    QTemporaryDir m_folder;
};

QCborMap taskOf(qint64 id, qint64 first, qint64 end) {
    return TaskMessage{id, first, end}.toCbor();
}

// The bytes of a task's partial as the worker sent it and as a local run computes it: equal bytes
// are an equal partial, bit for bit.
QByteArray sentPartial(const QCborMap& result) {
    return encodeCbor(result.value(QLatin1String("partial")).toMap());
}

QByteArray localPartial(const kivo::analysis::StudyInputs& inputs, qint64 first, qint64 end) {
    return encodeCbor(
        partialToCbor(kivo::analysis::AdequacyStudy::executeRange(inputs, first, end, {})));
}

// Runs pairs [first, end) of the study prepared on `link` and tells whether its result is the
// local partial.
testing::AssertionResult runsWithTheLocalResult(ControllerLink& link,
                                                const kivo::analysis::StudyInputs& inputs,
                                                qint64 first, qint64 end) {
    link.send(taskOf(1, first, end));
    const std::optional<QCborMap> result = link.nextOf(QStringLiteral("result"), 120000);
    if (!result)
        return testing::AssertionFailure() << "no result: " << link.end().failure.toStdString();
    if (sentPartial(*result) != localPartial(inputs, first, end))
        return testing::AssertionFailure() << "a result unlike the local one";
    return testing::AssertionSuccess();
}

// Sends a task of pairs [first, end); returns "result", the text of the worker's "error", the
// link's failure, or "no answer".
QString taskOutcome(ControllerLink& link, qint64 first, qint64 end) {
    link.send(taskOf(1, first, end));
    while (const std::optional<QCborMap> reply = link.next(120000)) {
        const QString type = messageType(*reply);
        if (type == QLatin1String("result"))
            return type;
        if (type == QLatin1String("error"))
            return cborText(reply->value(QLatin1String("message")));
    }
    return link.end().failure.isEmpty() ? QStringLiteral("no answer") : link.end().failure;
}

// The fixture study with its term policies copied to `points` model points.
void withPoints(StudyJob& study, int points) {
    const QString path = QStringLiteral("data/modelpoints/term_life.csv");
    const QList<QByteArray> lines = study.project.read(path).split('\n');
    QByteArray csv = lines.front() + '\n';
    const QByteArray policy = lines.at(1);
    const qsizetype number = policy.indexOf(',') + 1;
    const qsizetype numberEnd = policy.indexOf(',', number);
    csv.reserve(qsizetype(points) * (policy.size() + 4));
    for (int i = 0; i < points; ++i)
        csv += policy.left(number) + "TL" + QByteArray::number(i) + policy.mid(numberEnd) + '\n';
    study.project.write(path, csv);
    study.refresh();
}

TEST_F(WorkerDaemonTest, TwoStudiosEachSendingAnInputOf150MiBAreBothPrepared) {
    // The first studio stays connected, as in its run, while the second sends its input: the room
    // the first one's input took is given back once it is handled.
    Worker worker(cache());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    std::vector<std::unique_ptr<ControllerLink>> studios;
    for (const char fill : {'a', 'b'}) {
        SCOPED_TRACE(fill);
        StudyJob study;
        study.addFile(QStringLiteral("data/large.bin"), QByteArray(150 << 20, fill));
        studios.push_back(std::make_unique<ControllerLink>(port));
        ASSERT_TRUE(studios.back()->authenticate()) << studios.back()->end().failure.toStdString();
        EXPECT_EQ(study.preparationOutcome(*studios.back(), QStringLiteral("large")), "ready");
    }
    for (const auto& studio : studios)
        EXPECT_EQ(studio->socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(worker.errors().contains(QLatin1String("Dropping the connection")))
        << worker.errors().toStdString();
}

// The peak resident memory of a worker, in KiB, as a line of the test's output.
void reportPeak(const char* what, qint64 pid) {
    std::printf("[ %s ] worker peak %lld KiB\n", what,
                static_cast<long long>(residentKiB(pid, "VmHWM")));
}

TEST_F(WorkerDaemonTest, TwoStudiosWithStudiesOf500000PointsBothRunWhereTheMachineHasRoom) {
    // Each prepared study holds about 190 MiB, more than the budget of what connections hold
    // for nothing: both are honest work that the machine has room for.
    StudyJob study;
    withPoints(study, 500000);
    Worker worker(cache());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ControllerLink first(port);
    ControllerLink second(port);
    ASSERT_TRUE(first.authenticate()) << first.end().failure.toStdString();
    ASSERT_TRUE(second.authenticate()) << second.end().failure.toStdString();
    ASSERT_TRUE(study.prepare(first, QStringLiteral("first"))) << worker.errors().toStdString();
    ASSERT_TRUE(study.prepare(second, QStringLiteral("second"))) << worker.errors().toStdString();
    EXPECT_TRUE(runsWithTheLocalResult(first, study.inputs, 0, 3));
    EXPECT_TRUE(runsWithTheLocalResult(second, study.inputs, 3, 6));
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    EXPECT_FALSE(worker.errors().contains(QLatin1String("Dropping the connection")))
        << worker.errors().toStdString();
    reportPeak("two studies of 500,000 points", worker.process.processId());
}

#if defined(KIVO_SMALL_PHYSICAL_MEMORY)
// What a worker starts with to see `bytes` of physical memory.
TessaroLaunch machineOf(std::uint64_t bytes) {
    return {{
                QStringLiteral("LD_PRELOAD=" KIVO_SMALL_PHYSICAL_MEMORY),
                QStringLiteral("KIVO_PHYSICAL_MEMORY=%1").arg(bytes),
#ifdef KIVO_SANITIZE
                // The sanitizer's runtime is then not the first library loaded, which is harmless.
                QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0"),
#endif
            },
            0,
            0};
}

TEST_F(WorkerDaemonTest, SessionsHoldingPreparedStudiesArePreparedAsLongAsTheMachineHasRoom) {
    // Each studio's prepared study holds 48 MB of returns, on a worker whose machine has room for
    // four beside one task: those four are prepared and kept, every later one is refused with the
    // memory check's text, and none is dropped.
    StudyJob heavy;
    heavy.bootstrapOnly(150000);
    const qint64 held = preparedBytes(heavy.inputs);
    constexpr int kStudios = 8;
    constexpr int kFit = 4;
    Worker worker(cache(), machineOf(kivo::analysis::studyMemoryNeed(
                                         heavy.inputs, 0, 1, kivo::analysis::ResultForm::Message) +
                                     std::uint64_t((kFit - 1) * held + held / 2)));
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    const qint64 pid = worker.process.processId();
    const qint64 before = residentKiB(pid);
    std::vector<std::unique_ptr<ControllerLink>> studios;
    QStringList outcomes;
    for (int i = 0; i < kStudios; ++i) {
        studios.push_back(std::make_unique<ControllerLink>(port));
        ASSERT_TRUE(studios.back()->authenticate()) << studios.back()->end().failure.toStdString();
        outcomes.append(heavy.preparationOutcome(*studios.back(), QStringLiteral("s%1").arg(i)));
    }
    const qint64 peak = residentKiB(pid, "VmHWM");
    std::printf("[ %d studios ] %lld KiB held each, resident %lld KiB before, peak %lld KiB\n",
                kStudios, static_cast<long long>(held / 1024), static_cast<long long>(before),
                static_cast<long long>(peak));
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    for (int i = 0; i < kStudios; ++i) {
        SCOPED_TRACE(i);
        if (i < kFit) {
            EXPECT_EQ(outcomes[i], "ready");
            EXPECT_EQ(studios[std::size_t(i)]->socket().state(), QAbstractSocket::ConnectedState);
        } else {
            EXPECT_TRUE(outcomes[i].startsWith(QLatin1String("This study needs about ")))
                << outcomes[i].toStdString();
        }
    }
    EXPECT_FALSE(worker.errors().contains(QLatin1String("Dropping the connection")))
        << worker.errors().toStdString();
    // The studies kept and one being prepared, with 64 MiB to spare.
    const qint64 growthLimitKiB = allowingForSanitizers((kFit + 1) * held / 1024 + 64 * 1024, pid);
    EXPECT_LT(peak - before, growthLimitKiB);
}
TEST_F(WorkerDaemonTest, WhereTheMachineHasRoomForOneStudyOf500000PointsTheSecondIsRefused) {
    // The machine has room for the first studio's task and half of what a prepared study holds:
    // the second studio's study does not fit beside the first, and is refused with the memory
    // check's text; the first runs on.
    StudyJob study;
    withPoints(study, 500000);
    Worker worker(cache(), machineOf(kivo::analysis::studyMemoryNeed(
                                         study.inputs, 0, 3, kivo::analysis::ResultForm::Message) +
                                     std::uint64_t(preparedBytes(study.inputs)) / 2));
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ControllerLink first(port);
    ControllerLink second(port);
    ASSERT_TRUE(first.authenticate()) << first.end().failure.toStdString();
    ASSERT_TRUE(second.authenticate()) << second.end().failure.toStdString();
    EXPECT_EQ(study.preparationOutcome(first, QStringLiteral("first")), "ready");
    const QString refusal = study.preparationOutcome(second, QStringLiteral("second"));
    EXPECT_TRUE(refusal.startsWith(QLatin1String("This study needs about ")) &&
                refusal.contains(QLatin1String(" GiB of memory; this machine has ")))
        << refusal.toStdString();
    EXPECT_TRUE(second.closedByWorker());
    EXPECT_TRUE(runsWithTheLocalResult(first, study.inputs, 0, 3));
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    reportPeak("room for one study of 500,000 points", worker.process.processId());
}
#endif

#if !defined(KIVO_SANITIZE)
// The sanitizer's shadow memory maps terabytes, so its build cannot be held to an address space.
TEST_F(WorkerDaemonTest, AnInputTooLargeForTheWorkersMemoryFailsItsJobWithATextAndTheWorkerGoesOn) {
    // A worker held to an address space of 64 MiB beyond what it maps once started is sent an
    // input of 128 MiB, which it cannot take in.
    StudyJob large;
    large.addFile(QStringLiteral("data/large.bin"), QByteArray(128 << 20, 'l'));
    const StudyJob ordinary;
    Worker worker(cache());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    const qint64 pid = worker.process.processId();
    ControllerLink waiting(port); // a studio whose study is prepared before and run after
    ASSERT_TRUE(waiting.authenticate()) << waiting.end().failure.toStdString();
    ASSERT_TRUE(ordinary.prepare(waiting, QStringLiteral("waiting")));

    const rlimit held{rlim_t(statusNumber(pid, "VmSize") * 1024 + (64 << 20)), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_AS, &held, nullptr), 0);
    ControllerLink sending(port);
    ASSERT_TRUE(sending.authenticate()) << sending.end().failure.toStdString();
    const QString outcome = large.preparationOutcome(sending, QStringLiteral("large"));
    EXPECT_TRUE(outcome.startsWith(QLatin1String("Not enough memory to receive a message of ")))
        << outcome.toStdString();
    EXPECT_TRUE(sending.closedByWorker());
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();

    // With its memory back, the worker runs the waiting studio's study.
    const rlimit freed{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_AS, &freed, nullptr), 0);
    EXPECT_TRUE(runsWithTheLocalResult(waiting, ordinary.inputs, 0, 2));
}
#endif

#if defined(KIVO_LARGE_ALLOCATION_FAILURE) && !defined(KIVO_SANITIZE)
// What a worker starts with for every allocation of 16 MiB or more to fail.
TessaroLaunch failingLargeAllocations() {
    return {{QStringLiteral("LD_PRELOAD=" KIVO_LARGE_ALLOCATION_FAILURE),
             QStringLiteral("KIVO_FAIL_ALLOCATIONS_FROM=16777216")},
            0,
            0};
}

TEST_F(WorkerDaemonTest, AResultWhoseFrameCannotBeAllocatedFailsItsTaskAndTheWorkerGoesOn) {
    // All pairs of the study at 20,000 trials in one task, whose result goes back without chunk
    // files, on a worker where every allocation of 16 MiB or more fails: the computation fits,
    // the frame of its result does not.
    StudyJob heavy;
    QJsonObject config = heavy.project.readJson(QStringLiteral("runs/Standard.runconfig.json"));
    config.insert(QStringLiteral("trials"), 20000);
    heavy.project.writeJson(QStringLiteral("runs/Standard.runconfig.json"), config);
    heavy.refresh();
    const StudyJob ordinary;
    Worker worker(cache(), failingLargeAllocations());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ControllerLink waiting(port); // a studio whose study is prepared before and run after
    ASSERT_TRUE(waiting.authenticate()) << waiting.end().failure.toStdString();
    ASSERT_TRUE(ordinary.prepare(waiting, QStringLiteral("waiting")));

    ControllerLink failing(port);
    ASSERT_TRUE(failing.authenticate()) << failing.end().failure.toStdString();
    ASSERT_TRUE(heavy.prepare(failing, QStringLiteral("heavy")));
    EXPECT_EQ(taskOutcome(failing, 0, kivo::analysis::AdequacyStudy::pairCount(heavy.inputs)),
              "Engine error: std::bad_alloc");
    EXPECT_TRUE(failing.closedByWorker());
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    EXPECT_TRUE(runsWithTheLocalResult(waiting, ordinary.inputs, 0, 2));
}

TEST_F(WorkerDaemonTest, APreparationWhoseAllocationFailsFailsItsJobAndTheWorkerGoesOn) {
    // Bootstrap returns of 100,000 trials over 40 years, 32 MB, on a worker where every
    // allocation of 16 MiB or more fails: the check lets the study through, drawing it fails.
    StudyJob heavy;
    heavy.bootstrapOnly(100000);
    ASSERT_FALSE(heavy.files.isEmpty());
    const StudyJob ordinary;

    Worker worker(cache(), failingLargeAllocations());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ControllerLink waiting(port); // a studio whose job is prepared before and after
    ASSERT_TRUE(waiting.authenticate()) << waiting.end().failure.toStdString();
    EXPECT_EQ(ordinary.preparationOutcome(waiting, QStringLiteral("before")), "ready");

    ControllerLink failing(port);
    ASSERT_TRUE(failing.authenticate()) << failing.end().failure.toStdString();
    EXPECT_EQ(heavy.preparationOutcome(failing, QStringLiteral("heavy")),
              "Preparation error: std::bad_alloc");
    EXPECT_TRUE(failing.closedByWorker());

    // The worker lives: the waiting studio's connection and a new one are both served.
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    EXPECT_EQ(ordinary.preparationOutcome(waiting, QStringLiteral("after")), "ready");
    ControllerLink later(port);
    ASSERT_TRUE(later.authenticate()) << later.end().failure.toStdString();
    EXPECT_EQ(ordinary.preparationOutcome(later, QStringLiteral("later")), "ready");
}
#endif

} // namespace
