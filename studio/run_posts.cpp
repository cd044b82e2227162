/*
 * Builds the callbacks through which a running study reports to the controller. Each callback
 * copies its arguments into a queued call, so the task never waits for the window and the signal
 * is emitted on the controller's own thread. Only progress passes through a throttle first; phases
 * and machine states are all queued.
 */
#include "studio/run_posts.h"

#include "studio/run_controller.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace kivo::studio {

namespace {

constexpr qint64 kProgressIntervalMs = 50;

// Queues `emitSignal` on the controller's thread, with the controller as its context so that
// it is dropped with the controller.
template <typename EmitSignal>
void post(const QPointer<RunController>& guard, EmitSignal emitSignal) {
    RunController* const controller = guard.data();
    if (controller == nullptr)
        return;
    QMetaObject::invokeMethod(
        controller,
        [guard, emitSignal = std::move(emitSignal)] {
            if (RunController* const alive = guard.data())
                emitSignal(alive);
        },
        Qt::QueuedConnection);
}

} // namespace

RunPosts RunPosts::to(RunController* controller) {
    const QPointer<RunController> guard(controller);
    // Shared because copies of the `progress` function must measure against one clock; the lambda
    // holds it alive after this function returns.
    auto sinceLastPost = std::make_shared<QElapsedTimer>();
    sinceLastPost->start();

    RunPosts posts;
    posts.phase = [guard](const QString& phase) {
        post(guard, [phase](RunController* target) { emit target->phaseChanged(phase); });
    };
    posts.progress = [guard, sinceLastPost](std::int64_t done, std::int64_t total,
                                            const QString& activity) {
        // After a post, a call 30 ms later is dropped and one 50 ms later goes out; 1000 of 1000
        // passes at once, so the last count is not lost.
        if (done != total && sinceLastPost->elapsed() < kProgressIntervalMs)
            return;
        sinceLastPost->restart();
        post(guard, [done, total, activity](RunController* target) {
            emit target->progress(done, total, activity);
        });
    };
    posts.machines = [guard](const QList<grid::MachineStatus>& machines) {
        post(guard, [machines](RunController* target) { emit target->machinesChanged(machines); });
    };
    return posts;
}

} // namespace kivo::studio
