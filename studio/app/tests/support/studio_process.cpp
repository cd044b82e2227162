#include "studio/app/tests/support/studio_process.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace kivo::studio::test {

StudioProcess::StudioProcess() {
    QDir().mkpath(home_.filePath("config"));
}

StudioExit StudioProcess::run(const QStringList& arguments, int timeoutMs) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home_.path());
    environment.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    environment.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVO_STUDIO_PROGRAM), arguments);
    StudioExit exit;
    if (!process.waitForStarted(30000))
        return exit;
    exit.finished = process.waitForFinished(timeoutMs);
    if (!exit.finished) {
        process.kill();
        process.waitForFinished(30000);
    }
    exit.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    exit.out = process.readAllStandardOutput();
    exit.err = process.readAllStandardError();
    return exit;
}

QString StudioProcess::settingsFile() const {
    return home_.filePath("config/Kivo/Kivo Studio.conf");
}

QString StudioProcess::picture(const QString& name) const {
    return home_.filePath(name);
}

} // namespace kivo::studio::test
