/*
 * Keeps a window and its project copy behind pointers, so a test can replace either midway, and
 * answers the message boxes that would otherwise block it. Opening a project goes through the scan
 * wait, so tests continue with a scanned session. The answerer relies on a timer that fires inside
 * a modal box's own event loop: poll() records the box, then clicks, and the blocked call returns.
 */
#include "studio/window/tests/support/window_test.h"

#include "studio/project_session.h"
#include "studio/run_controller.h"
#include "studio/testing/modal_answer.h"
#include "studio/testing/shown_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

namespace kivo::studio::test {

namespace {

constexpr int kScanWaitMs = 60000;

} // namespace

WindowTest::WindowTest()
    : project_(std::make_unique<kivo::test::FixtureProject>()),
      window_(std::make_unique<MainWindow>(&logModel_)) {}

WindowTest::~WindowTest() = default;

void WindowTest::rebuildWindow() {
    // Assigning alone would build the new window while the old one still lives, with both on the
    // same log model.
    window_.reset();
    window_ = std::make_unique<MainWindow>(&logModel_);
}

void WindowTest::waitForScanAfter(const std::function<void()>& action) {
    // The spy must exist before the action runs. A scan that finishes during the action is caught
    // by the count, since wait() only sees later signals.
    QSignalSpy finished(window_->projectSession(), &ProjectSession::scanFinished);
    action();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(kScanWaitMs)) << "no scan finished";
}

void WindowTest::openProject() {
    waitForScanAfter(
        [this] { ASSERT_EQ(window_->projectSession()->open(project_->root()), QString()); });
}

void WindowTest::startOver(MainWindow::DialogPolicy policy) {
    // The window goes before the project copy it may still have open. The policy is set last, so
    // it does not govern the opening.
    window_.reset();
    project_ = std::make_unique<kivo::test::FixtureProject>();
    window_ = std::make_unique<MainWindow>(&logModel_);
    openProject();
    window_->setDialogPolicy(policy);
}

QStackedWidget* WindowTest::centralStack() const {
    return qobject_cast<QStackedWidget*>(window_->centralWidget());
}

void WindowTest::setRunConfigValue(const QString& key, const QJsonValue& value) {
    const QString file = QStringLiteral("runs/Standard.runconfig.json");
    QJsonObject config = project_->readJson(file);
    config[key] = value;
    project_->writeJson(file, config);
}

void WindowTest::startSlowRun() {
    // The value is written to the file on disk, so this must precede the start.
    setRunConfigValue(QStringLiteral("trials"), 200000);
    ASSERT_TRUE(window_->runController()->start(project_->root(), kRunPlanName, kRunConfigName));
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
    auto* timer = new QTimer;
    timer_.reset(timer);
    // The timer is the connection's context and the last member declared, so polling ends before
    // the other members are destroyed.
    QObject::connect(timer, &QTimer::timeout, timer, [this] { poll(); });
    timer->start(20);
}

MessageBoxAnswerer::MessageBoxAnswerer(const QString& buttonText)
    : MessageBoxAnswerer(QMessageBox::NoButton) {
    // Setting this after the timer has started is fine, as the timer fires only once events are
    // processed.
    buttonText_ = buttonText;
}

MessageBoxAnswerer::~MessageBoxAnswerer() = default;

void MessageBoxAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        // Another kind of dialog fails the test but is still closed, so the test does not hang.
        ADD_FAILURE() << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString()
                      << "\" was shown instead of a message box; it is closed.";
        closeModal(modal);
        return;
    }
    // Recorded before the click, which may end the box's life. A later box overwrites these
    // fields, while the count and the journal accumulate.
    answer_.title = box->windowTitle();
    // As read: without the invisible breaks that let a long run of characters wrap.
    answer_.text = readAs(box->text(), Qt::PlainText);
    answer_.informativeText = readAs(box->informativeText(), Qt::PlainText);
    answer_.shownText = shownDialogText(box);
    answer_.buttons.clear();
    answer_.size = box->size();
    answer_.buttonRects.clear();
    QAbstractButton* chosen = button_ != QMessageBox::NoButton ? box->button(button_) : nullptr;
    for (QAbstractButton* candidate : box->buttons()) {
        answer_.buttons.append(candidate->text());
        // A button at (5, 3) inside a panel at (10, 40) is recorded at (15, 43).
        answer_.buttonRects.append(QRect(candidate->mapTo(box, QPoint()), candidate->size()));
        if (!buttonText_.isEmpty() && candidate->text() == buttonText_)
            chosen = candidate;
    }
    ++answer_.shown;
    if (journal_)
        journal_->append(answer_.title);
    // Without a matching button the box is rejected, yet it has already been counted as shown.
    if (chosen)
        chosen->click();
    else
        box->reject();
}

} // namespace kivo::studio::test
