#pragma once

#include "analysis/tests/support/fixture_project.h"
#include "studio/log_model.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/modal_answer.h"
#include "studio/window/main_window.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kivo::studio::test {

// Types `name` into the next name prompt and presses its OK button.
void answerName(QObject* context, const QString& name);

// Keeps waiting, while events are processed, until `done` holds or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Points HOME and XDG_DATA_HOME at a fresh folder while it lives, so the trash lies there and
// never in the user's home.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString path() const { return dir_.path(); }
    // The files the trash holds, by name.
    QStringList trashedNames() const;
    // The folder the trash keeps its files in.
    QString trashFiles() const;
    // Puts a file where the trash folder belongs, so nothing can be moved to the trash.
    void blockTrash() const;

private:
    QTemporaryDir dir_;
    QByteArray home_;
    QByteArray dataHome_;
};

// A main window with a private copy of a project (the study layer's fixture project unless a
// folder is given), opened and scanned, under the dialog policy DeclineAll.
class CommandTest : public StudioTest {
protected:
    CommandTest();
    explicit CommandTest(const QString& projectSource);
    ~CommandTest() override;

    // Opens the copy and waits for its first scan.
    void openCopy();
    // Waits for the scan that a command asked for to have finished.
    bool waitForRescan(int completedBefore);
    // Loads a file of the copy in an editor and changes its text without saving.
    DocumentEditor* openModified(const QString& relative);

    kivo::test::FixtureProject project_;
    LogModel logModel_{nullptr};
    std::unique_ptr<MainWindow> window_;
};

} // namespace kivo::studio::test
