#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kivo::studio::test {

// What one run of the kivo-studio program left behind.
struct StudioExit {
    int code = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false; // false when it had to be killed
};

// Runs kivo-studio as a real process on the offscreen platform, with its settings, home and
// data folders in a private temporary folder, never the user's.
class StudioProcess {
public:
    StudioProcess();

    // Starts the program with `arguments` and waits for its end (generous: a run takes time).
    StudioExit run(const QStringList& arguments, int timeoutMs = 240000) const;
    // Sets a variable of the environment of every later run.
    void setVariable(const QString& name, const QString& value);

    // The settings file the program reads and writes.
    QString settingsFile() const;
    // A path for a picture in the private folder.
    QString picture(const QString& name) const;

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_;
};

} // namespace kivo::studio::test
