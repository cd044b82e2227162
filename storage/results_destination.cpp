/*
 * Finds out where a run configuration sends its results and whether it keeps chunk files. Names
 * are looked up through the project index, and the definition files found are read as JSON. For a
 * database, the path leads from the run configuration to its data source and on to a
 * DatabaseTarget. The overloads taking a project root build a new index on each call.
 */
#include "storage/results_destination.h"

#include "core/json_file.h"

#include <QDir>
#include <QJsonObject>

namespace kivo::storage {

namespace {

// A missing section, or one that is not an object, gives an empty object, so the callers' defaults
// apply.
QJsonObject resultsSection(const QJsonObject& runConfig) {
    return runConfig.value(QStringLiteral("results")).toObject();
}

} // namespace

QString findProjectObject(const QString& projectRoot, ObjectKind kind, const QString& name) {
    return ProjectIndex(projectRoot).last(kind, name);
}

bool keepChunks(const ProjectIndex& project, const QString& runConfigName) {
    const QString path = project.last(ObjectKind::RunConfig, runConfigName);
    // A missing or unreadable configuration counts as keeping the chunks, so no chunk is dropped
    // because of a lookup problem.
    if (path.isEmpty())
        return true;
    const auto runConfig = io::readJsonObject(path);
    if (!runConfig.ok())
        return true;
    // Only a JSON false turns this off; another type, such as the text "false", still yields true.
    return resultsSection(*runConfig).value(QStringLiteral("chunks")).toBool(true);
}

bool keepChunks(const QString& projectRoot, const QString& runConfigName) {
    return keepChunks(ProjectIndex(projectRoot), runConfigName);
}

Outcome<ResultsDestination> resolveDestination(const QString& projectRoot,
                                               const QString& runConfigName) {
    return resolveDestination(ProjectIndex(projectRoot), runConfigName);
}

Outcome<ResultsDestination> resolveDestination(const ProjectIndex& project,
                                               const QString& runConfigName) {
    using Result = Outcome<ResultsDestination>;
    const QString path = project.last(ObjectKind::RunConfig, runConfigName);
    if (path.isEmpty())
        return Result::failure(
            QStringLiteral("Run configuration \"%1\" was not found.").arg(runConfigName));
    const auto runConfig = io::readJsonObject(path);
    if (!runConfig.ok())
        return fail(runConfig);

    const QJsonObject results = resultsSection(*runConfig);
    // The default also covers a value that is not a string, so a configuration without a "results"
    // section publishes to Parquet only.
    const QString destination =
        results.value(QStringLiteral("destination")).toString(QStringLiteral("parquet"));
    // Returns before the source is looked at, so a "source" entry next to "parquet" is neither
    // checked nor reported.
    if (destination == QLatin1String("parquet"))
        return Result::success({destination, {}, {}});

    const QString relativePath = QDir(project.root()).relativeFilePath(path);
    if (destination != QLatin1String("postgresql") && destination != QLatin1String("sqlserver")) {
        return Result::failure(
            QStringLiteral("%1: results.destination must be parquet, postgresql or sqlserver.")
                .arg(relativePath));
    }
    const QString sourceName = results.value(QStringLiteral("source")).toString();
    if (sourceName.isEmpty()) {
        return Result::failure(QStringLiteral("%1: results.source must name a %2 data source.")
                                   .arg(relativePath, destination));
    }
    const QString sourcePath = project.last(ObjectKind::Source, sourceName);
    if (sourcePath.isEmpty()) {
        return Result::failure(
            QStringLiteral("Data source \"%1\" (results destination) was not found.")
                .arg(sourceName));
    }
    const auto source = io::readJsonObject(sourcePath);
    if (!source.ok())
        return fail(source);
    const QString connector = source->value(QStringLiteral("connector")).toString();
    // Connectors and destinations share the same spelling, so a plain case-sensitive comparison is
    // enough. A source without a connector fails here as well.
    if (connector != destination) {
        return Result::failure(
            QStringLiteral(
                "Data source \"%1\" is a %2 connector, but the run configuration publishes to %3.")
                .arg(sourceName, connector, destination));
    }
    auto target = databaseTargetFromSource(*source, sourceName);
    if (!target.ok())
        return fail(target);
    return Result::success({destination, sourceName, *target});
}

} // namespace kivo::storage
