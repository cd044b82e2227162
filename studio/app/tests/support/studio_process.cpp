/*
 * Starts the studio program as a child process under an environment that the constructor builds
 * and every run shares. The temporary home lives as long as the object, so what one run writes
 * there is seen by the next.
 */
#include "studio/app/tests/support/studio_process.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace kivo::studio::test {

StudioProcess::StudioProcess() : environment_(QProcessEnvironment::systemEnvironment()) {
    QDir().mkpath(home_.filePath("config"));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("HOME", home_.path());
    environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    environment_.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment_.insert("LC_ALL", "C.UTF-8");
}

void StudioProcess::setVariable(const QString& name, const QString& value) {
    environment_.insert(name, value);
}

StudioExit StudioProcess::run(const QStringList& arguments, int timeoutMs) const {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QStringLiteral(KIVO_STUDIO_PROGRAM), arguments);
    StudioExit exit;
    // A program that does not start within 30 seconds leaves the defaults: code -1, finished
    // false, no output.
    if (!process.waitForStarted(30000))
        return exit;
    exit.finished = process.waitForFinished(timeoutMs);
    if (!exit.finished) {
        process.kill();
        // This second wait collects the killed child, which counts as a crash and so gives code -1
        // below.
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
