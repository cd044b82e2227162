#pragma once

#include "studio/project_session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace kivo::studio::test {

// A new project in a temporary folder with one or more objects of every kind the explorer
// places, and the edge cases of its placement rules: a variable in a library's sub-folder and
// one outside any library, products whose model point file is found, misspelt or unreadable,
// table payloads beside look-alikes, a family folder named with a capital, a table outside
// "assumptions/", data files under "results/". `empty` makes the bare new project instead.
class ExplorerProject {
public:
    explicit ExplorerProject(bool empty = false);

    const QString& root() const { return root_; }
    QString path(const QString& relativePath) const;
    ProjectSession& session() { return session_; }

    // Writes a file, making its folders.
    void write(const QString& relativePath, const QByteArray& bytes = "{}") const;
    void makeFolder(const QString& relativePath) const;
    // Removes a file or a whole folder.
    void remove(const QString& relativePath) const;

    // Opens the project and waits for its first scan; whether it arrived.
    bool open();
    // Scans again and waits for the result; whether it arrived.
    bool rescan();

    // The relative paths of the files the full project adds to a new one (folders aside).
    static QStringList files();

private:
    bool waitForScan(const std::function<void()>& start);

    QTemporaryDir parent_;
    QString root_;
    ProjectSession session_;
};

} // namespace kivo::studio::test
