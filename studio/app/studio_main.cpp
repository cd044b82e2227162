/*
 * Brings the studio up step by step and ends with the event loop's exit code. The settings copy
 * for screenshots has to be in place before the window is built and before the last project is
 * looked up, since both come after it in reading the store. What the command line asks for is
 * packed into a StartupActions record and left to a signal or a timer, so it runs inside the event
 * loop.
 */
#include "studio/app/studio_main.h"

#include "core/build_info.h"
#include "studio/app/command_line.h"
#include "studio/app/settings_snapshot.h"
#include "studio/app/startup_actions.h"
#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/log_model.h"
#include "studio/project_session.h"
#include "studio/window/main_window.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace kivo::studio {

namespace {

// Every message of the process reaches the log model while it lives; the previous handler is
// back once it goes.
class LogCapture {
public:
    explicit LogCapture(LogModel* model) { LogModel::installMessageHandler(model); }
    ~LogCapture() { LogModel::installMessageHandler(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

// Writes to standard error directly rather than through Qt's messages, so the text stands alone on
// its line whatever handler is installed.
void printLine(const QByteArray& text) {
    std::fputs(text.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A project named on the command line wins. The last one is used only in an interactive start
// without "no-restore" and with the reopen setting on; an empty result means that no project is
// opened.
QString projectToOpen(const CommandLine& commandLine) {
    if (!commandLine.project().isEmpty())
        return commandLine.project();
    if (!commandLine.noRestore() && !commandLine.screenshotMode() &&
        AppSettings::reopenLastProject())
        return AppSettings::lastProject();
    return {};
}

} // namespace

int runStudio(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kivo"));
    QApplication::setOrganizationDomain(QStringLiteral(KIVO_ORGANIZATION_DOMAIN));
    QApplication::setApplicationName(QStringLiteral("Kivo Studio"));
    QApplication::setApplicationVersion(build::version());
    QApplication::setWindowIcon(icons::application());

    CommandLine commandLine;
    // Help, version and malformed arguments end the process in here, before settings are copied or
    // a window is built.
    commandLine.process(app);
    const bool screenshot = commandLine.screenshotMode();
    // A scripted screenshot must not change what the next interactive start sees.
    const auto settings = screenshot ? std::make_unique<SettingsSnapshot>() : nullptr;

    // Destroyed in reverse: the handler is removed, then the window goes, then the model.
    const auto logModel = std::make_unique<LogModel>(nullptr);
    // Declared before the capture but filled after it: messages from the window's constructor are
    // captured, and the handler still goes before the window does.
    std::unique_ptr<MainWindow> window;
    const LogCapture capture(logModel.get());
    qInfo().noquote() << "Kivo Studio" << build::version() << build::gitDescribe();

    window = std::make_unique<MainWindow>(logModel.get());
    // The larger value is taken side by side: "1600x" reads as 1600 x 0, so the height becomes
    // that of the minimum size hint.
    if (const auto size = commandLine.size())
        window->resize(size->expandedTo(window->minimumSizeHint()));
    if (screenshot)
        window->setDialogPolicy(MainWindow::DialogPolicy::DeclineAll);
    const QString projectPath = projectToOpen(commandLine);
    window->show();

    if (!projectPath.isEmpty()) {
        // An interactive start logs the error and goes on without the project; a screenshot ends
        // here, before the event loop.
        if (const QString error = window->openProject(projectPath); !error.isEmpty()) {
            qWarning().noquote() << "Could not open project:" << error;
            if (screenshot) {
                printLine(error.toLocal8Bit());
                return 2;
            }
        }
    }

    StartupActions actions{window.get(),
                           &commandLine,
                           commandLine.runGiven(),
                           {},
                           {},
                           commandLine.pipelineGiven(),
                           commandLine.pipeline()};
    if (actions.runGiven) {
        const QStringList parts = commandLine.runParts();
        // "Plan" gives one part and "a:b:c" three, so both are refused. ":Config" gives two and
        // passes with an empty plan name.
        if (parts.size() != 2) {
            printLine("--run expects <runPlan>:<runConfig>");
            return 2;
        }
        actions.runPlan = parts.at(0);
        actions.runConfig = parts.at(1);
    }

    ProjectSession* session = window->projectSession();
    if (!screenshot) {
        if (session->isOpen())
            QObject::connect(
                session, &ProjectSession::scanFinished, window.get(),
                [actions] { actions.carryOut(); }, Qt::SingleShotConnection);
    } else {
        const ScreenshotJob job{actions, commandLine.screenshotPath()};
        // After a completed scan there may be no further signal to wait for, so the job is queued
        // to run as soon as the event loop starts.
        if (!session->isOpen() || session->completedScans() > 0)
            QTimer::singleShot(0, window.get(), [job] { job.drive(); });
        else
            QObject::connect(
                session, &ProjectSession::scanFinished, window.get(), [job] { job.drive(); },
                Qt::SingleShotConnection);
    }
    return app.exec();
}

} // namespace kivo::studio
