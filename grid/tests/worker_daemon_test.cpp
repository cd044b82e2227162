// A real Tessaro worker serving several studios at once: a job that fails on the worker leaves the
// others running, large inputs one after another are all prepared, and what the sessions keep
// stays within the worker's budget.

#include "analysis/adequacy_study.h"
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

TEST_F(WorkerDaemonTest, ManySessionsHoldingPreparedStudiesStayWithinTheBudget) {
    // Each studio's prepared study holds 48 MB of returns; the worker keeps beside the largest
    // only as many as its budget holds, and drops each newer one once it is prepared.
    StudyJob heavy;
    heavy.bootstrapOnly(150000);
    const qint64 held = preparedBytes(heavy.inputs);
    constexpr int kStudios = 12;
    const int kept = 1 + int(workerMemoryBudget / held);
    Worker worker(cache());
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    const qint64 pid = worker.process.processId();
    const qint64 before = residentKiB(pid);
    std::vector<std::unique_ptr<ControllerLink>> studios;
    int ready = 0;
    for (int i = 0; i < kStudios; ++i) {
        studios.push_back(std::make_unique<ControllerLink>(port));
        ASSERT_TRUE(studios.back()->authenticate()) << studios.back()->end().failure.toStdString();
        ready += heavy.preparationOutcome(*studios.back(), QStringLiteral("s%1").arg(i)) ==
                 QLatin1String("ready");
    }
    const qint64 peak = residentKiB(pid, "VmHWM");
    const auto dropped = worker.errors().count(QLatin1String("Dropping the connection: "));
    std::printf("[ %d studios ] %lld KiB held each, resident %lld KiB before, peak %lld KiB, %d "
                "prepared, %lld dropped\n",
                kStudios, static_cast<long long>(held / 1024), static_cast<long long>(before),
                static_cast<long long>(peak), ready, static_cast<long long>(dropped));
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    EXPECT_GE(dropped, kStudios - kept) << worker.errors().toStdString();
    EXPECT_GE(ready, 1);
    // The budget beside the largest holder, the largest, and a study being prepared before it is
    // charged, with 64 MiB to spare.
    const qint64 growthLimitKiB =
        allowingForSanitizers((workerMemoryBudget + 2 * held) / 1024 + 64 * 1024, pid);
    EXPECT_LT(peak - before, growthLimitKiB);
}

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
