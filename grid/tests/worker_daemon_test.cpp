// A real Tessaro worker serving several studios at once: a job that fails on the worker leaves the
// others running, large inputs one after another are all prepared, and what the sessions keep
// stays within the worker's budget.

#include "analysis/adequacy_study.h"
#include "core/tests/support/text_printers.h"
#include "grid/tests/shared/tessaro_process.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/job_messages.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// The worker's answer to a job once its contents are served: "ready", or the text of its "error".
QString preparationOutcome(ControllerLink& link, const StudyJob& study, const QString& jobId) {
    link.send(study.jobMessage(jobId));
    while (const std::optional<QCborMap> reply = link.next(60000)) {
        const QString type = messageType(*reply);
        if (type == QLatin1String("missing"))
            study.serve(link, *reply);
        else if (type == QLatin1String("ready") || type == QLatin1String("error"))
            return type == QLatin1String("ready")
                       ? type
                       : cborText(reply->value(QLatin1String("message")));
    }
    return link.end().failure.isEmpty() ? QStringLiteral("no answer") : link.end().failure;
}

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
        EXPECT_EQ(preparationOutcome(*studios.back(), study, QStringLiteral("large")), "ready");
    }
    for (const auto& studio : studios)
        EXPECT_EQ(studio->socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(worker.errors().contains(QLatin1String("Dropping the connection")))
        << worker.errors().toStdString();
}

#if defined(KIVO_LARGE_ALLOCATION_FAILURE) && !defined(KIVO_SANITIZE)
TEST_F(WorkerDaemonTest, APreparationWhoseAllocationFailsFailsItsJobAndTheWorkerGoesOn) {
    // Bootstrap returns of 100,000 trials over 40 years, 32 MB, on a worker where every
    // allocation of 16 MiB or more fails: the check lets the study through, drawing it fails.
    StudyJob heavy;
    QJsonObject config = heavy.project.readJson(QStringLiteral("runs/Standard.runconfig.json"));
    config.insert(QStringLiteral("trials"), 100000);
    heavy.project.writeJson(QStringLiteral("runs/Standard.runconfig.json"), config);
    QJsonObject plan =
        heavy.project.readJson(QStringLiteral("runs/QuarterlyValuation.runplan.json"));
    plan.insert(QStringLiteral("name"), QStringLiteral("Bootstrapped"));
    plan.insert(QStringLiteral("scenarios"), QJsonArray{QStringLiteral("EquityBootstrap")});
    heavy.project.writeJson(QStringLiteral("runs/Bootstrapped.runplan.json"), plan);
    heavy.refresh(QStringLiteral("Bootstrapped"));
    ASSERT_FALSE(heavy.files.isEmpty());
    const StudyJob ordinary;

    Worker worker(cache(), {{QStringLiteral("LD_PRELOAD=" KIVO_LARGE_ALLOCATION_FAILURE),
                             QStringLiteral("KIVO_FAIL_ALLOCATIONS_FROM=16777216")}});
    const quint16 port = worker.port();
    ASSERT_NE(port, 0) << worker.errors().toStdString();
    ControllerLink waiting(port); // a studio whose job is prepared before and after
    ASSERT_TRUE(waiting.authenticate()) << waiting.end().failure.toStdString();
    EXPECT_EQ(preparationOutcome(waiting, ordinary, QStringLiteral("before")), "ready");

    ControllerLink failing(port);
    ASSERT_TRUE(failing.authenticate()) << failing.end().failure.toStdString();
    EXPECT_EQ(preparationOutcome(failing, heavy, QStringLiteral("heavy")),
              "Preparation error: std::bad_alloc");
    EXPECT_TRUE(failing.closedByWorker());

    // The worker lives: the waiting studio's connection and a new one are both served.
    EXPECT_EQ(worker.process.state(), QProcess::Running) << worker.errors().toStdString();
    EXPECT_EQ(preparationOutcome(waiting, ordinary, QStringLiteral("after")), "ready");
    ControllerLink later(port);
    ASSERT_TRUE(later.authenticate()) << later.end().failure.toStdString();
    EXPECT_EQ(preparationOutcome(later, ordinary, QStringLiteral("later")), "ready");
}
#endif

} // namespace
