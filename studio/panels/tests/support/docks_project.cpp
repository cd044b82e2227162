/*
 * Sets up a small project in a temporary folder for the dock tests and opens it in a session. The
 * constructor makes a new project, writes the files of kFiles into it and opens the session last,
 * so the first scan already finds them. ok_ becomes true only at the end of that chain; an early
 * return leaves it false. Tests then change files through write() and ask for a new scan.
 */
#include "docks_project.h"

#include "core/file_io.h"
#include "core/project_layout.h"
#include "core/project_manifest.h"

#include <QDir>
#include <QSignalSpy>

namespace kivo::studio::test {

namespace {

struct ProjectFile {
    const char* path;
    const char* content;
};

constexpr ProjectFile kFiles[] = {
    {"model/products/Term10.product.json",
     R"({"kind": "product", "schemaVersion": 1, "name": "Term10",
         "description": "Ten-year level term",
         "features": ["level premium", "no surrender value"],
         "parameters": {"issueAges": {"max": 65, "min": 18}, "termYears": 10}})"},
    {"assumptions/lapse/Lapse.table.json",
     R"({"kind": "table", "schemaVersion": 1, "name": "Lapse", "payload": "Lapse.csv",
         "indices": [{"name": "duration", "type": "int"}], "valueColumns": ["rate"]})"},
    {"assumptions/lapse/Lapse.csv", "duration,rate\n1,0.08\n2,0.06\n3,0.05\n"},
    {"data/modelpoints/Sample.csv",
     "POL_NUMBER;AGE_AT_ENTRY;SUM_ASSURED;ANNUAL_PREM\n1;40;100000;1200\n2;35;250000;2100\n"},
    {"scenarios/Broken.scenario.json", "{\n  \"kind\": \"scenario\",\n  \"name\": \n"},
    {"scenarios/Renamed.scenario.json",
     R"({"kind": "scenario", "schemaVersion": 1, "name": "Shock"})"},
};

} // namespace

// parent_ is declared before session_, so on destruction the session goes first and has waited for
// its scan before the temporary folder is deleted.
DocksProject::DocksProject() {
    const Outcome<QString> made =
        ProjectLayout::create(parent_.path(), QStringLiteral("Docks"),
                              ProjectManifest::createDefault(QStringLiteral("Docks Demo")));
    if (!made)
        return;
    root_ = *made;
    for (const ProjectFile& file : kFiles) {
        if (!write(QString::fromLatin1(file.path), QByteArray(file.content)))
            return;
    }
    QSignalSpy scanned(&session_, &ProjectSession::scanFinished);
    // open() returns an error text, empty on success, so a refusal skips the wait of up to 30
    // seconds.
    ok_ = session_.open(root_).isEmpty() && scanned.wait(30000);
}

// QDir::filePath() returns an absolute argument unchanged; only relative paths are placed under
// root_.
QString DocksProject::path(const QString& relativePath) const {
    return QDir(root_).filePath(relativePath);
}

bool DocksProject::write(const QString& relativePath, const QByteArray& bytes) const {
    return io::writeFileAtomic(path(relativePath), bytes).isEmpty();
}

bool DocksProject::rescan() {
    QSignalSpy started(&session_, &ProjectSession::scanStarted);
    QSignalSpy finished(&session_, &ProjectSession::scanFinished);
    session_.startScan();
    // A scan that was already going finishes first and starts this one after it.
    while (started.isEmpty() || finished.count() < started.count()) {
        if (!finished.wait(30000))
            return false;
    }
    return true;
}

} // namespace kivo::studio::test
