/*
 * Polls with a timer for the active modal widget, because a dialog's own event loop blocks the
 * test but still delivers timeouts. Once a widget other than the one being answered appears,
 * polling stops and the answer runs; past the deadline a test failure is recorded instead.
 */
#include "studio/testing/modal_answer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>

namespace kivo::studio::test {

namespace {

constexpr int kWaitMs = 60000;
constexpr int kPollMs = 10;

// The dialog an answer is being given to, while it is.
QPointer<QWidget> beingAnswered;

void give(QWidget* modal, const std::function<void(QWidget*)>& answer) {
    const QPointer<QWidget> given = modal;
    const QPointer<QWidget> outer = std::exchange(beingAnswered, given);
    answer(modal);
    beingAnswered = outer;
    // The answer may have deleted the dialog; the QPointer is then null, while `modal` would
    // dangle.
    if (given && given->isVisible()) {
        ADD_FAILURE() << "The answer left the dialog \"" << given->windowTitle().toStdString()
                      << "\" open; it is closed.";
        closeModal(given);
    }
}

} // namespace

void closeModal(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

void answerNextModal(QObject* context, std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer(context);
    // Taken when arming, not when polling: inside an answer it names the dialog to skip, elsewhere
    // it is null.
    const QPointer<QWidget> answered = beingAnswered;
    const QDeadlineTimer deadline(kWaitMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answered, deadline, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool fresh = modal && modal != answered;
        if (!fresh && !deadline.hasExpired())
            return;
        // Stopped before the answer runs, since an answer that opens another event loop would
        // otherwise let this timer fire again.
        poll->stop();
        poll->deleteLater();
        if (fresh) {
            give(modal, answer);
            return;
        }
        ADD_FAILURE() << "No new modal dialog was shown within " << kWaitMs / 1000 << " s.";
        if (modal)
            closeModal(modal);
    });
    poll->start(kPollMs);
}

} // namespace kivo::studio::test
