/*
 * Gives a run a uniquely named folder under the project's results/.staging for its Parquet chunks,
 * then either moves it into the results or deletes it. choose() makes the path, and moveInto() or
 * discard() uses it up, so whichever comes first leaves nothing for the other.
 */
#include "studio/staging_folder.h"

#include "storage/parquet_writer.h"
#include "storage/results_destination.h"
#include "studio/log_categories.h"
#include "studio/run_controller.h"

#include <QDir>
#include <QUuid>

#include <utility>

namespace kivo::studio {

namespace {

QString stagingBase(const QString& projectRoot) {
    return QDir::cleanPath(QDir(projectRoot).filePath(QStringLiteral("results/.staging")));
}

} // namespace

StagingFolder::StagingFolder(QString projectRoot, QString path)
    : projectRoot_(std::move(projectRoot)), path_(std::move(path)) {}

StagingFolder StagingFolder::choose(const ProjectIndex& project, const QString& runConfig) {
    if (!storage::hasParquetSupport() || !storage::keepChunks(project, runConfig))
        return {};
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return {project.root(), QDir(stagingBase(project.root())).filePath(id)};
}

QString StagingFolder::moveInto(const QString& resultsFolder) {
    if (!isSet())
        return {};
    // Cleared before the move, so if the rename fails, a later discard() doesn't delete the chunks
    // the warning says remain.
    const QString staged = std::exchange(path_, QString());
    QString warning;
    // A staged folder that was never created is no failure and gives no warning.
    if (QDir(staged).exists() &&
        !QDir().rename(staged, QDir(resultsFolder).filePath(QStringLiteral("chunks")))) {
        warning =
            RunController::tr("Could not move the run's Parquet chunks into %1. They "
                              "remain in %2.")
                .arg(QDir::toNativeSeparators(resultsFolder), QDir::toNativeSeparators(staged));
    }
    // rmdir removes only an empty folder, so the staging folders of other runs keep the base in
    // place.
    QDir().rmdir(stagingBase(projectRoot_));
    return warning;
}

void StagingFolder::discard() {
    if (!isSet())
        return;
    // Cleaned first so that .. parts can't slip past the prefix test below, whose added slash also
    // rules out the base itself and siblings such as .staging2.
    const QString staged = QDir::cleanPath(std::exchange(path_, QString()));
    const QString base = stagingBase(projectRoot_);
    // A bad root or identifier must never turn into the removal of some other folder.
    if (!QDir::isAbsolutePath(base) || !staged.startsWith(base + QLatin1Char('/'))) {
        qCWarning(logRun).noquote()
            << "Kept" << QDir::toNativeSeparators(staged) << "since only folders inside"
            << QDir::toNativeSeparators(base) << "are removed";
        return;
    }
    QDir(staged).removeRecursively();
}

} // namespace kivo::studio
