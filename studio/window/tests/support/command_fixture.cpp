#include "studio/window/tests/support/command_fixture.h"

#include "studio/desktop_trash.h"
#include "studio/editors/document_editor.h"
#include "studio/project_session.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace kivo::studio::test {

void answerNextModal(QObject* context, std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer(context);
    const QDeadlineTimer deadline(30000);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && !deadline.hasExpired())
            return;
        poll->deleteLater();
        poll->stop();
        if (modal)
            answer(modal);
        else
            ADD_FAILURE() << "No modal dialog was shown.";
    });
    poll->start(10);
}

void answerName(QObject* context, const QString& name) {
    answerNextModal(context, [name](QWidget* dialog) {
        dialog->findChild<QLineEdit*>()->setText(name);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_TRUE(ok->isEnabled()) << "The name prompt refuses " << name.toStdString();
        if (ok->isEnabled())
            ok->click();
        else
            static_cast<QDialog*>(dialog)->reject();
    });
}

void answerMessageBox(QObject* context, int standardButton) {
    answerNextModal(context, [standardButton](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::StandardButton(standardButton))->click();
    });
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

TemporaryHome::TemporaryHome() : home_(qgetenv("HOME")), dataHome_(qgetenv("XDG_DATA_HOME")) {
    qputenv("HOME", QFile::encodeName(dir_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("share")));
}

TemporaryHome::~TemporaryHome() {
    qputenv("HOME", home_);
    if (dataHome_.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome_);
}

QString TemporaryHome::trashFiles() const {
    return QDir(platform::homeTrashFolder()).filePath(QStringLiteral("files"));
}

void TemporaryHome::blockTrash() const {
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
    window_->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    window_.reset();
}

void CommandTest::openCopy() {
    ASSERT_EQ(window_->openProject(project_.root()), "");
    ASSERT_TRUE(waitUntil([this] { return window_->projectSession()->completedScans() > 0; }));
}

bool CommandTest::waitForRescan(int completedBefore) {
    return waitUntil([this, completedBefore] {
        return window_->projectSession()->completedScans() > completedBefore;
    });
}

DocumentEditor* CommandTest::openModified(const QString& relative) {
    DocumentEditor* editor = window_->openFile(project_.path(relative));
    if (editor)
        editor->setModified(true);
    return editor;
}

} // namespace kivo::studio::test
