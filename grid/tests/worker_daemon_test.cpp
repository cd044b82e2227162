// A real Tessaro worker serving several studios at once: a job that fails on the worker leaves the
// others running, large inputs one after another are all prepared, and prepared studies are kept
// as long as the machine's memory has room for them.

#include "analysis/adequacy_study.h"
#include "analysis/study_memory.h"
#include "core/tests/support/text_printers.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/job_messages.h"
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
    Worker worker(cache(), machineOf(kivo::analysis::studyMemoryNeed(heavy.inputs, 0, 1) +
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
#endif

#if defined(KIVO_LARGE_ALLOCATION_FAILURE) && !defined(KIVO_SANITIZE)
TEST_F(WorkerDaemonTest, APreparationWhoseAllocationFailsFailsItsJobAndTheWorkerGoesOn) {
    // Bootstrap returns of 100,000 trials over 40 years, 32 MB, on a worker where every
    // allocation of 16 MiB or more fails: the check lets the study through, drawing it fails.
    StudyJob heavy;
    heavy.bootstrapOnly(100000);
    ASSERT_FALSE(heavy.files.isEmpty());
    const StudyJob ordinary;

    Worker worker(cache(), {{QStringLiteral("LD_PRELOAD=" KIVO_LARGE_ALLOCATION_FAILURE),
                             QStringLiteral("KIVO_FAIL_ALLOCATIONS_FROM=16777216")}});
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
