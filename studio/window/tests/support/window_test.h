#pragma once

#include "analysis/tests/support/fixture_project.h"
#include "core/tests/support/text_printers.h"
#include "studio/log_model.h"
#include "studio/testing/isolated_settings.h"
#include "studio/window/main_window.h"

#include <QJsonValue>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QStackedWidget;

namespace kivo::studio::test {

inline const QString kRunPlanName = QStringLiteral("QuarterlyValuation");
inline const QString kRunConfigName = QStringLiteral("Standard");

// A main window over a private copy of the fixture project, with fresh settings.
class WindowTest : public StudioTest {
protected:
    WindowTest();
    ~WindowTest() override;

    MainWindow& window() { return *window_; }
    kivo::test::FixtureProject& project() { return *project_; }
    QStackedWidget* centralStack() const;
    // Opens the fixture project in the window's session and waits for its first scan.
    void openProject();
    // A new window with `policy` over a fresh copy of the fixture project, opened and scanned.
    void startOver(MainWindow::DialogPolicy policy);
    // Sets a key of the fixture's run configuration "Standard".
    void setRunConfigValue(const QString& key, const QJsonValue& value);
    // Starts the fixture study with so many trials that it runs until cancelled.
    void startSlowRun();
    // Waits for the next finished scan after `action`.
    void waitForScanAfter(const std::function<void()>& action);
    // Builds a new window in place of the current one (the old one is destroyed first).
    void rebuildWindow();

    std::unique_ptr<kivo::test::FixtureProject> project_;
    LogModel logModel_{nullptr};
    std::unique_ptr<MainWindow> window_;
};

// What a message box showed and which of its buttons answered it.
struct MessageBoxAnswer {
    QString title;
    QString text; // as read, without the breaks that let a long run wrap
    QString informativeText;
    QString shownText;   // what its labels read as, text and informative text on their own lines
    QStringList buttons; // the texts of its buttons
    QSize size;          // the box's size as it was shown
    QList<QRect> buttonRects; // where its buttons were, in the box's coordinates
    int shown = 0;            // how many boxes were answered
};

// Answers every modal message box that opens while it lives by clicking the button of
// `button` (a standard button), or the button whose text is `buttonText`, and records it.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton button);
    explicit MessageBoxAnswerer(const QString& buttonText);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    const MessageBoxAnswer& answer() const { return answer_; }
    // Each answered box's title is appended to `journal`, which must outlive the answerer.
    void setJournal(QStringList* journal) { journal_ = journal; }

private:
    void poll();

    QMessageBox::StandardButton button_ = QMessageBox::NoButton;
    QString buttonText_;
    MessageBoxAnswer answer_;
    QStringList* journal_ = nullptr;
    std::unique_ptr<QObject> timer_;
};

} // namespace kivo::studio::test
