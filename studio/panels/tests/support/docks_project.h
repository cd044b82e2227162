#pragma once

#include "studio/project_session.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kivo::studio::test {

// A small project on disk for the docks, open in a session whose first scan has finished: a
// product definition, a lapse table with its payload, a model point file, a scenario that does
// not parse (an error) and one whose "name" differs from its file (a warning).
class DocksProject {
public:
    DocksProject();
    DocksProject(const DocksProject&) = delete;
    DocksProject& operator=(const DocksProject&) = delete;

    // False when the project could not be made or its first scan did not finish.
    bool ok() const { return ok_; }
    ProjectSession& session() { return session_; }
    const QString& root() const { return root_; }
    // The absolute path of a project-relative one.
    QString path(const QString& relativePath) const;

    // Writes a file of the project, creating its folders; false when that fails.
    bool write(const QString& relativePath, const QByteArray& bytes) const;
    // Scans again and waits for the scan to finish.
    bool rescan();

private:
    QTemporaryDir parent_;
    ProjectSession session_;
    QString root_;
    bool ok_ = false;
};

} // namespace kivo::studio::test
