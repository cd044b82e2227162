// The budget of what a daemon's connections hold together: which connection is dropped when they
// hold too much, and that a dropped one lets go of its unsent output at once.

#include "grid/wire/memory_budget.h"

#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/unknown_job.h"
#include "grid/tests/support/worker_harness.h"
#include "grid/wire/frame.h"

#include <QSslSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

// One connection's account over a socket that holds nothing, charged by what its session keeps.
struct Holder {
    QSslSocket socket;
    FrameReader reader;
    QObject context;
    bool dropped = false;
    std::unique_ptr<MemoryBudget::Account> account;

    explicit Holder(const std::shared_ptr<MemoryBudget>& budget)
        : account(std::make_unique<MemoryBudget::Account>(
              budget, &socket, &reader, &context, [this](const QString&) { dropped = true; })) {}
};

// One step of a holder: what it keeps, charged, or holds for work the memory check judged.
struct Step {
    int holder;
    qint64 bytes;
    bool judged = false;
};

TEST(MemoryBudget, DropsTheNewestHolderAboveItsShareAndSparesTheLargestAndJudgedWork) {
    // A budget of 100 bytes; the holders open in order and take what each step says, in turn.
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> dropped; // of each holder, at the end
    } cases[] = {
        {"a large job in flight beside small ones",
         {{0, 1000}, {1, 40}, {2, 40}},
         {false, false, false}},
        {"the newest of those above their share goes",
         {{0, 1000}, {1, 60}, {2, 60}},
         {false, false, true}},
        {"a newer small holder pushing the total over goes, not an older one",
         {{0, 1000}, {1, 40}, {2, 40}, {3, 40}},
         {false, false, false, true}},
        {"the largest is spared even when it is the newest",
         {{0, 60}, {1, 60}, {2, 5000}},
         {false, true, false}},
        {"a holder that grows past the others becomes the one spared",
         {{0, 60}, {1, 30}, {1, 5000}, {2, 60}},
         {false, false, true}},
        {"judged work is not charged",
         {{0, 1000}, {1, 40}, {2, 500, true}, {3, 40}},
         {false, false, false, false}},
        {"a holder of judged work is never dropped; the newest without it is",
         {{0, 1000}, {1, 60}, {1, 10, true}, {2, 60}},
         {false, false, true}},
        {"above the budget with only holders of judged work beside the largest, all stay",
         {{1, 1, true}, {2, 1, true}, {0, 1000}, {1, 60}, {2, 60}},
         {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto budget = std::make_shared<MemoryBudget>(100, 16);
        std::vector<std::unique_ptr<Holder>> holders;
        for (std::size_t i = 0; i < c.dropped.size(); ++i)
            holders.push_back(std::make_unique<Holder>(budget));
        for (const Step& step : c.steps) {
            MemoryBudget::Account& account = *holders[std::size_t(step.holder)]->account;
            if (step.judged)
                account.setJudged(step.bytes);
            else
                account.setRetained(step.bytes);
        }
        for (std::size_t i = 0; i < holders.size(); ++i)
            EXPECT_EQ(holders[i]->dropped, c.dropped[i]) << "holder " << i;
    }
}

TEST(MemoryBudget, WhatTheOthersHoldCountsTheirJudgedWorkAndNothingOfADroppedConnection) {
    const auto budget = std::make_shared<MemoryBudget>(100, 1);
    Holder silent(budget);
    silent.account->setRetained(80);
    // Once it has had its time to authenticate, the silent peer gives way to a newcomer.
    EXPECT_FALSE(budget->makeRoom());
    QThread::msleep(MemoryBudget::giveWayAfterMs + 100);
    EXPECT_TRUE(budget->makeRoom());
    EXPECT_TRUE(silent.dropped);
    Holder working(budget);
    EXPECT_EQ(working.account->heldBeside(), 0);
    working.account->setAuthenticated();
    working.account->setRetained(30);
    working.account->setJudged(5000);
    Holder newcomer(budget);
    EXPECT_EQ(newcomer.account->heldBeside(), 5030);
    EXPECT_EQ(working.account->heldBeside(), 0);
}

TEST(MemoryBudget, ADroppedPeerThatNeverReadsLosesItsUnsentOutputAtOnce) {
    // Two studios that never read ask a worker with a small budget for long answers, which stay
    // on the worker's side: the first, the largest holder, is spared; the second is dropped once
    // its answers take the others past the budget, and its output goes with it.
    WorkerOptions options;
    options.memoryBudget = 262144;
    WorkerHarness worker(options);
    std::vector<std::unique_ptr<ControllerLink>> studios;
    const auto dropped = [&] {
        return !worker.log.filter(QStringLiteral("Dropping the connection")).isEmpty();
    };
    for (const int files : {20000, 200}) {
        studios.push_back(std::make_unique<ControllerLink>(worker.port()));
        ControllerLink& studio = *studios.back();
        ASSERT_TRUE(studio.authenticate()) << studio.end().failure.toStdString();
        studio.socket().setReadBufferSize(1);
        studio.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        QObject::disconnect(&studio.socket(), nullptr, &studio.end(), nullptr);
        // What the system would take off the worker's hands is kept small.
        for (QSslSocket* socket : worker.server().findChildren<QSslSocket*>())
            socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
        // Small jobs one after another, each answered before the next is sent, until the budget
        // drops the studio for its answers.
        for (int sent = 1; sent <= (files == 200 ? 100 : 1) && !dropped(); ++sent) {
            studio.send(unknownJob(files));
            ASSERT_TRUE(waitUntil([&] {
                return worker.log.filter(QStringLiteral(": %1 files").arg(files)).size() == sent ||
                       dropped();
            })) << worker.log.join(QLatin1Char('\n')).toStdString();
        }
    }
    ASSERT_TRUE(dropped()) << worker.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(worker.log.filter(QStringLiteral("Dropping the connection"))
                    .front()
                    .startsWith(QLatin1String("[2 ")));
    const auto closing = [&] {
        qsizetype count = 0;
        for (const QSslSocket* socket : worker.server().findChildren<QSslSocket*>())
            count += socket->state() == QAbstractSocket::ClosingState;
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return closing() == 0; }, 5000))
        << closing() << " connections still holding their output";
    EXPECT_TRUE(waitUntil([&] { return worker.server().findChildren<QSslSocket*>().size() == 1; }))
        << worker.server().findChildren<QSslSocket*>().size() << " connections";
}

} // namespace
