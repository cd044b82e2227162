// The window's imports: model point files copied into the project, and SOA XTbML tables turned
// into one mortality table of the project.
#include "studio/window/main_window.h"

#include "core/model_point_file.h"
#include "core/mortality_import.h"
#include "core/xtbml_table.h"
#include "studio/log_categories.h"
#include "studio/project_session.h"
#include "studio/window/mortality_name_prompt.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

namespace kivo::studio {

namespace {

// Loads every file in order; the first failure ends it with that file's text.
Outcome<QList<XtbmlTable>> loadTables(const QStringList& files) {
    QList<XtbmlTable> tables;
    for (const QString& file : files) {
        auto table = XtbmlTable::load(file);
        // Tables read before the failure are dropped, so the caller gets either the whole
        // selection or an error. An empty file list succeeds with no tables.
        if (!table)
            return fail(table);
        tables.append(std::move(*table));
    }
    return Outcome<QList<XtbmlTable>>::success(std::move(tables));
}

} // namespace

// Only asks for the file and shows the outcome; checking and copying happen in importModelPoints,
// which opens no dialog. On success the copy in the project is opened, not the file that was
// picked.
void MainWindow::importModelPointsInteractive() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Import Model Points"), QString(),
                                     tr("Model point files (*.rpt *.csv *.tsv);;All files (*)"));
    if (file.isEmpty())
        return;
    const auto copy = importModelPoints(file);
    if (copy)
        openFile(*copy);
    else
        showError(tr("Import Model Points"), copy.error);
}

// Returns the path of the copy. Nothing is written until a project is open, the source parses and
// the target name is free.
Outcome<QString> MainWindow::importModelPoints(const QString& sourcePath) {
    if (!session_->isOpen())
        return fail(tr("No project is open."));
    // A file that does not parse is not imported.
    const auto points = ModelPointFile::load(sourcePath);
    if (!points)
        return fail(points);
    // The copy keeps the source's bare file name: /tmp/a/lives.csv becomes
    // data/modelpoints/lives.csv, so sources of the same name from different folders collide.
    const QString fileName = QFileInfo(sourcePath).fileName();
    const QString folder = session_->absolutePath(QStringLiteral("data/modelpoints"));
    const QString target = QDir(folder).filePath(fileName);
    // QFile::copy would refuse to overwrite as well, but testing first lets the message give the
    // actual reason.
    if (QFileInfo::exists(target))
        return fail(tr("%1 already exists in data/modelpoints.").arg(fileName));
    // A folder that cannot be made shows up as the failed copy.
    QDir().mkpath(folder);
    if (!QFile::copy(sourcePath, target))
        return fail(tr("Could not copy %1.").arg(QDir::toNativeSeparators(sourcePath)));
    qCInfo(logStudio).noquote() << "Imported" << points->summary().rows << "model points into"
                                << session_->relativePath(target);
    session_->requestRescan();
    return Outcome<QString>::success(target);
}

void MainWindow::importMortalityTablesInteractive() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Import SOA Mortality Tables"), QString(),
                                      tr("XTbML tables from mort.soa.org (*.xml);;All files (*)"));
    if (files.isEmpty())
        return;
    // Loaded here so that a bad file is reported before a name is asked and the prompt can be set
    // up from the tables. importMortalityTables takes paths and loads them again.
    const auto tables = loadTables(files);
    if (!tables) {
        showError(tr("Import SOA Mortality Tables"), tables.error);
        return;
    }
    QInputDialog prompt(this);
    setUpMortalityNamePrompt(&prompt, *tables);
    if (prompt.exec() != QDialog::Accepted)
        return;
    const QString name = prompt.textValue().trimmed();
    // A name of blanks ends the import here; handed on as empty, it would make
    // importMortalityTables pick the suggested name.
    if (name.isEmpty())
        return;
    const auto definition = importMortalityTables(files, name);
    if (definition)
        openFile(*definition);
    else
        showError(tr("Import SOA Mortality Tables"), definition.error);
}

Outcome<QString> MainWindow::importMortalityTables(const QStringList& files,
                                                   const QString& tableName) {
    if (!session_->isOpen())
        return fail(tr("No project is open."));
    const auto tables = loadTables(files);
    if (!tables)
        return fail(tables);
    // An empty tableName is allowed and means the name suggested from the tables.
    const QString name = tableName.isEmpty() ? suggestedTableName(*tables) : tableName;
    // For the name Base this tests assumptions/mortality/Base.table.json, so an existing
    // definition stops the import before anything is written.
    const QString relativeDefinition =
        QStringLiteral("assumptions/mortality/%1.table.json").arg(name);
    if (QFileInfo::exists(session_->absolutePath(relativeDefinition)))
        return fail(tr("A mortality table named %1 already exists.").arg(name));
    // The kivo:: is needed: unqualified, the name would find this member function, which takes
    // other arguments.
    auto definition = kivo::importMortalityTables(session_->root(), name, *tables);
    if (!definition)
        return definition;
    qCInfo(logStudio).noquote() << "Imported" << tables->size() << "SOA table(s) as"
                                << session_->relativePath(*definition);
    session_->requestRescan();
    return definition;
}

} // namespace kivo::studio
