/*
 * Drives a real main window through its commands: a private project copy is opened, prompts are
 * answered from outside, and the environment diverts the trash. The window starts out declining
 * dialogs, so a test that wants a prompt must change the policy and arrange its answer before it
 * runs the command. Scans finish while events are processed, which is why waiting polls a
 * condition instead of blocking.
 */
#include "studio/window/tests/support/command_fixture.h"

#include "studio/desktop_trash.h"
#include "studio/editors/document_editor.h"
#include "studio/project_session.h"

#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kivo::studio::test {

void answerName(QObject* context, const QString& name) {
    answerNextModal(context, [name](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(edit && buttons) << dialog->windowTitle().toStdString() << " is no name prompt";
        edit->setText(name);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        // A refused name leaves the prompt open, which the answer closes with a failure.
        EXPECT_TRUE(ok->isEnabled()) << "The name prompt refuses " << name.toStdString();
        ok->click();
    });
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Both old values are read in the initializers, before the body overwrites them.
TemporaryHome::TemporaryHome() : home_(qgetenv("HOME")), dataHome_(qgetenv("XDG_DATA_HOME")) {
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("share")));
}

TemporaryHome::~TemporaryHome() {
    qputenv("HOME", home_);
    // A null value means the variable was unset, which differs from set but empty, so it is
    // removed again.
    if (dataHome_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome_);
}

QString TemporaryHome::trashFiles() const {
    return QDir(platform::homeTrashFolder()).filePath(QStringLiteral("files"));
}

void TemporaryHome::blockTrash() const {
    // Only the parent is created; the trash folder itself must not exist yet, or the file cannot
    // take its place.
    QDir().mkpath(QFileInfo(platform::homeTrashFolder()).absolutePath());
    QFile blocker(platform::homeTrashFolder());
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
}

QStringList TemporaryHome::trashedNames() const {
    return QDir(trashFiles()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

CommandTest::CommandTest() : CommandTest(kivo::test::fixtureProjectSource()) {}

CommandTest::CommandTest(const QString& projectSource)
    : project_(projectSource), window_(std::make_unique<MainWindow>(&logModel_)) {
    // Errors only logged and questions answered no, unless a test asks for the prompts.
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
}

CommandTest::~CommandTest() {
    // A test may have enabled prompts; declining again keeps teardown from waiting on one.
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    window_.reset();
}

void CommandTest::openCopy() {
    ASSERT_EQ(window_->openProject(project_.root()), "");
    ASSERT_TRUE(waitUntil([this] { return window_->projectSession()->completedScans() > 0; }));
}

bool CommandTest::waitForRescan(int completedBefore) {
    // Read completedBefore before issuing the command: with 1 read then, the wait ends at 2.
    return waitUntil([this, completedBefore] {
        return window_->projectSession()->completedScans() > completedBefore;
    });
}

DocumentEditor* CommandTest::openModified(const QString& relative) {
    DocumentEditor* editor = window_->openFile(project_.path(relative));
    // A file that opens no editor gives null, which the caller must check.
    if (editor)
        editor->setModified(true);
    return editor;
}

} // namespace kivo::studio::test
