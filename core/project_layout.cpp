/*
 * Fixes the shape of a project folder and builds new ones on disk. Creation checks the manifest,
 * the folder name and the parent before it touches anything, then makes the root, the standard
 * folders, the manifest, README.md and .gitignore in that order; a failure once the root is made
 * goes through one rollback. Apart from creation, a project is recognised by its manifest file
 * alone, and the search for one climbs from a path towards the file-system root.
 */
#include "core/project_layout.h"

#include "core/file_io.h"

#include <QDir>
#include <QFileInfo>

namespace kivo {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Plain ASCII ranges: accented letters and other scripts are not kept, and suggestFolderName puts
// an underscore in their place.
bool isKeptInFolderName(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '.' || u == '_';
}

// The name is joined to the parent folder, so a separator, "." or ".." would make the result
// something other than a new direct child.
bool isAcceptableFolderName(const QString& name) {
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

// Hidden and system entries count as well, so a folder holding only .git is not empty and create
// refuses it.
bool isEmptyFolder(const QString& path) {
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

// Puts the root back as it was before creation began: gone, or there and empty.
Outcome<QString> rollBack(const QString& root, bool rootExisted, const QString& message) {
    // This deletes the root itself too, so a root that was there before creation has to be made
    // again.
    QDir(root).removeRecursively();
    if (rootExisted)
        QDir().mkpath(root);
    return Outcome<QString>::failure(failureText(message));
}

QByteArray readmeContent(const ProjectManifest& manifest) {
    QString text = QStringLiteral("# ") + manifest.name + QStringLiteral("\n\n");
    const QString description = manifest.description.trimmed();
    if (!description.isEmpty())
        text += description + QStringLiteral("\n\n");
    // validate() does not check the creation time, so it can be invalid here; the table then shows
    // no time.
    const QString created = manifest.createdUtc.isValid()
                                ? manifest.createdUtc.toUTC().toString(Qt::ISODate)
                                : QString();
    const QString creator =
        manifest.createdBy.isEmpty() ? QStringLiteral("unknown") : manifest.createdBy;
    // The multi-argument arg() substitutes in one pass: a '%' inside a value stays as written.
    text +=
        QStringLiteral("| | |\n|---|---|\n| Currency | %1 |\n| Valuation date | %2 |\n"
                       "| Created | %3 by %4 |\n\n")
            .arg(manifest.currency, manifest.valuationDate.toString(Qt::ISODate), created, creator);
    // This table is kept by hand beside standardFolders(), so a folder added or renamed there
    // needs a change here too.
    text += QStringLiteral(
        "## Layout\n"
        "\n"
        "| Folder | Contents |\n"
        "|---|---|\n"
        "| `data/sources` | Data source definitions (`*.source.json`) |\n"
        "| `data/pipelines` | ETL/ELT pipelines (`*.pipeline.json`) |\n"
        "| `data/raw` | Raw extracts (git-ignored: may contain policyholder data) |\n"
        "| `data/modelpoints` | Model point files produced by pipelines |\n"
        "| `assumptions/*` | Assumption tables (`*.table.json` + payload) by family |\n"
        "| `model/libraries` | Variable libraries |\n"
        "| `model/products` | Products (`*.product.json`) |\n"
        "| `model/rollups` | Roll-ups (`*.rollup.json`) |\n"
        "| `model/outputsets` | Output sets (`*.outputset.json`) |\n"
        "| `scenarios` | Market and mortality scenarios (`*.scenario.json`) |\n"
        "| `runs` | Run plans and run configurations |\n"
        "| `results` | Run outputs (git-ignored; regenerate from inputs) |\n"
        "| `docs` | Project documentation |\n");
    return text.toUtf8();
}

QByteArray gitignoreContent() {
    // The leading '/' ties each pattern to the project root, so a folder called results deeper in
    // the tree is still tracked.
    return QStringLiteral("# Kivo project \u2014 generated outputs and confidential raw data stay "
                          "out of version control.\n"
                          "/results/\n"
                          "/data/raw/\n"
                          "/.kivo/\n")
        .toUtf8();
}

} // namespace

QString ProjectLayout::manifestFileName() {
    return QStringLiteral("kivo.project.json");
}

// create makes these with mkpath, which adds missing parents, so data, assumptions and model need
// no entries of their own.
QStringList ProjectLayout::standardFolders() {
    return {
        QStringLiteral("data/sources"),
        QStringLiteral("data/pipelines"),
        QStringLiteral("data/raw"),
        QStringLiteral("data/modelpoints"),
        QStringLiteral("assumptions/mortality"),
        QStringLiteral("assumptions/lapse"),
        QStringLiteral("assumptions/expense"),
        QStringLiteral("assumptions/economic"),
        QStringLiteral("assumptions/global"),
        QStringLiteral("model/libraries"),
        QStringLiteral("model/products"),
        QStringLiteral("model/rollups"),
        QStringLiteral("model/outputsets"),
        QStringLiteral("scenarios"),
        QStringLiteral("runs"),
        QStringLiteral("results"),
        QStringLiteral("docs"),
    };
}

QStringList ProjectLayout::ignoredFolderNames() {
    return {QStringLiteral(".git"), QStringLiteral(".kivo"), QStringLiteral(".svn"),
            QStringLiteral(".hg")};
}

// Each run of unusable characters becomes one underscore, and none is added at the start. For
// example "My Model (v2)." first gives "My_Model_v2_." and, after the endings are stripped,
// "My_Model_v2".
QString ProjectLayout::suggestFolderName(const QString& projectName) {
    QString result;
    bool inRun = false;
    for (const QChar c : projectName.trimmed()) {
        if (isKeptInFolderName(c)) {
            result.append(c);
            inRun = false;
        } else if (!inRun && !result.isEmpty()) {
            result.append(QLatin1Char('_'));
            inRun = true;
        }
    }
    // Both endings are stripped in one loop because they can alternate, as in "v2_.". A name made
    // only of dots is emptied here and gets the fallback.
    while (result.endsWith(QLatin1Char('_')) || result.endsWith(QLatin1Char('.')))
        result.chop(1);
    while (result.startsWith(QLatin1Char('.')))
        result.remove(0, 1);
    return result.isEmpty() ? QStringLiteral("Kivo_Project") : result;
}

Outcome<QString> ProjectLayout::create(const QString& parent, const QString& folderName,
                                       const ProjectManifest& manifest) {
    using Result = Outcome<QString>;
    const QStringList problems = manifest.validate();
    if (!problems.isEmpty())
        return Result::failure(problems.join(QLatin1Char(' ')));
    if (!isAcceptableFolderName(folderName))
        return Result::failure(QStringLiteral("Invalid folder name \"%1\".").arg(folderName));
    if (!QFileInfo(parent).isDir())
        return Result::failure(QStringLiteral("Location does not exist: %1").arg(native(parent)));

    const QString root = QDir::cleanPath(QDir(parent).absoluteFilePath(folderName));
    // Taken before mkpath, because afterwards the root exists in either case and rollBack could
    // not tell whether to leave an empty folder behind.
    const bool rootExisted = QFileInfo::exists(root);
    // rollBack deletes the root with everything in it, so creation must not go on in a folder that
    // already holds something.
    if (rootExisted && !isEmptyFolder(root))
        return Result::failure(
            QStringLiteral("%1 already exists and is not empty.").arg(native(root)));
    if (!QDir().mkpath(root))
        return Result::failure(QStringLiteral("Cannot create %1.").arg(native(root)));

    const QDir rootDir(root);
    for (const QString& folder : standardFolders()) {
        if (!rootDir.mkpath(folder))
            return rollBack(root, rootExisted,
                            QStringLiteral("Cannot create folder %1.").arg(folder));
    }
    // From here on an empty `error` means that all went well so far. Each later file is written
    // only while it stays empty, so the first failure is the one reported.
    QString error = manifest.save(rootDir.filePath(manifestFileName()));
    if (error.isEmpty())
        error = io::writeFileAtomic(rootDir.filePath(QStringLiteral("README.md")),
                                    readmeContent(manifest));
    if (error.isEmpty())
        error =
            io::writeFileAtomic(rootDir.filePath(QStringLiteral(".gitignore")), gitignoreContent());
    if (!error.isEmpty())
        return rollBack(root, rootExisted, error);
    return Result::success(root);
}

// A folder bearing the manifest's name does not count. The file is not read, so a project root
// found here may still fail to load.
bool ProjectLayout::isProjectRoot(const QString& folder) {
    return QFileInfo(QDir(folder).filePath(manifestFileName())).isFile();
}

QString ProjectLayout::findProjectRoot(const QString& path) {
    const QFileInfo info(path);
    // A file, or a path that does not exist, starts the walk at the folder part of its path:
    // /p/a/b.csv is looked for in /p/a, then /p, then /.
    QString current = QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    // The walk is textual, so a path below missing folders still finds a project above them.
    while (true) {
        if (isProjectRoot(current))
            return current;
        const QString parent = QFileInfo(current).absolutePath();
        // The file-system root is its own parent, which ends the walk.
        if (parent == current)
            return {};
        current = parent;
    }
}

} // namespace kivo
