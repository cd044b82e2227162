/*
 * Drives RunPosts against a real RunController and counts, mostly with QSignalSpy, the signals
 * that come out. A post is queued rather than emitted at once, so each test posts, turns the event
 * loop with QTest::qWait and then checks what arrived. Progress passes through a 50 ms throttle
 * that counts from RunPosts::to and then from the last accepted post, while phases and machine
 * lists bypass it.
 */
#include "studio/run_posts.h"

#include "studio/run_controller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kivo::studio {
namespace {

TEST(RunPosts, ProgressIsThrottledButTheLastCallAlwaysGetsThrough) {
    RunController controller;
    QSignalSpy progress(&controller, &RunController::progress);
    QElapsedTimer sinceStart;
    // Started before RunPosts::to, so it never reads less than the throttle's own clock: under 50
    // ms here means under 50 ms there.
    sinceStart.start();
    const RunPosts posts = RunPosts::to(&controller);

    posts.progress(1, 10, "first"); // within 50 ms of the start: dropped
    posts.progress(10, 10, "last"); // the final count always passes
    posts.progress(11, 20, "soon"); // within 50 ms of the last post: dropped
    if (sinceStart.elapsed() >= 50)
        GTEST_SKIP() << "The machine stalled for longer than the throttle's 50 ms.";
    EXPECT_EQ(progress.count(), 0) << "posts arrive through the event loop";
    // Delivers the queued 10 of 10 and also outlasts the throttle, so 12 of 20 passes on age, not
    // as a final count.
    QTest::qWait(60);
    posts.progress(12, 20, "later");
    QTest::qWait(0);

    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress[0], (QVariantList{qint64(10), qint64(10), "last"}));
    EXPECT_EQ(progress[1], (QVariantList{qint64(12), qint64(20), "later"}));
}

TEST(RunPosts, PairCountsAbove32BitsArriveWhole) {
    RunController controller;
    QSignalSpy progress(&controller, &RunController::progress);
    const RunPosts posts = RunPosts::to(&controller);
    // Cut to 32 bits this would arrive as 705'032'704. Done equals total, so the throttle lets it
    // through straight after the start.
    const qint64 total = 5'000'000'000;
    posts.progress(total, total, "pair");
    QTest::qWait(0);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress[0][0].toLongLong(), total);
    EXPECT_EQ(progress[0][1].toLongLong(), total);
}

TEST(RunPosts, PhasesAndMachinesAreNeverThrottled) {
    RunController controller;
    QSignalSpy phases(&controller, &RunController::phaseChanged);
    QSignalSpy machines(&controller, &RunController::machinesChanged);
    const RunPosts posts = RunPosts::to(&controller);
    const QList<grid::MachineStatus> list{
        {"10.0.0.5:7451", "rack-1", 16, "Running", "pairs 1–40", 0},
        {"10.0.0.6:7451", "", 0, "Connecting", "", 0}};

    posts.phase("Preparation");
    posts.phase("Execution");
    posts.machines(list);
    posts.machines({});
    QTest::qWait(0);

    ASSERT_EQ(phases.count(), 2);
    EXPECT_EQ(phases[1][0].toString(), "Execution");
    ASSERT_EQ(machines.count(), 2);
    EXPECT_EQ(machines[0][0].value<QList<grid::MachineStatus>>(), list);
    EXPECT_TRUE(machines[1][0].value<QList<grid::MachineStatus>>().isEmpty());
}

TEST(RunPosts, NothingReachesAControllerThatIsGone) {
    auto controller = std::make_unique<RunController>();
    int delivered = 0;
    QObject context;
    QObject::connect(controller.get(), &RunController::phaseChanged, &context,
                     [&delivered] { ++delivered; });
    const RunPosts posts = RunPosts::to(controller.get());
    posts.phase("queued before the end");
    // The first phase is still queued here and must be dropped with its receiver. The progress
    // post below is a final count, so the throttle is not what stops it.
    controller.reset();
    posts.phase("made after the end");
    posts.progress(1, 1, "made after the end");
    posts.machines({});
    QTest::qWait(0);
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace kivo::studio
