/*
 * Writes a study's results into a new folder named after its run id, below "results" in the
 * project root. The folder is refused if it already exists, then created, and filled in a fixed
 * order: manifest, summary and the two CSV texts. Each write reports by an error string that is
 * empty on success, and the first error ends the sequence and becomes the result.
 */
#include "analysis/adequacy_study.h"

#include "analysis/study_results_csv.h"
#include "analysis/utc_stamp.h"
#include "core/build_info.h"
#include "core/file_io.h"
#include "core/json_file.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace kivo::analysis {

namespace {

QString currentUser() {
    // USER is tried first and USERNAME, the Windows name, second. A variable that is set but empty
    // still counts as set and gives an empty name.
    for (const char* name : {"USER", "USERNAME"}) {
        if (qEnvironmentVariableIsSet(name))
            return qEnvironmentVariable(name);
    }
    return {};
}

QJsonObject manifestJson(const StudyInputs& inputs, const StudyResult& result) {
    // One entry per input file: its project-relative path as the key and its SHA-256 as the value.
    QJsonObject hashes;
    for (auto it = inputs.inputHashes.cbegin(); it != inputs.inputHashes.cend(); ++it)
        hashes.insert(it.key(), it.value());
    return {
        {QStringLiteral("kind"), QStringLiteral("runManifest")},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("runId"), result.runId},
        {QStringLiteral("study"), QStringLiteral("premiumAdequacy")},
        {QStringLiteral("runPlan"), inputs.runPlan},
        {QStringLiteral("runConfig"), inputs.runConfig},
        {QStringLiteral("startedUtc"), utcStamp(result.startedUtc)},
        {QStringLiteral("finishedUtc"), utcStamp(result.finishedUtc)},
        {QStringLiteral("cancelled"), result.cancelled},
        {QStringLiteral("user"), currentUser()},
        {QStringLiteral("kivoVersion"), build::version()},
        {QStringLiteral("kivoCommit"), build::gitCommit()},
        {QStringLiteral("modelPoints"), static_cast<qint64>(inputs.points.size())},
        {QStringLiteral("scenarios"), static_cast<qint64>(inputs.scenarios.size())},
        {QStringLiteral("trials"), inputs.trials},
        {QStringLiteral("projectionYears"), static_cast<qint64>(inputs.projectionYears)},
        {QStringLiteral("confidence"), inputs.confidence},
        {QStringLiteral("solvePremiums"), inputs.solvePremiums},
        {QStringLiteral("inputs"), hashes},
    };
}

} // namespace

Outcome<QString> AdequacyStudy::writeResults(const StudyInputs& inputs, const StudyResult& result) {
    // The run id becomes a folder name here, and it holds the start time only to the second, so
    // two runs of one plan started within the same second share a folder name and the later one is
    // refused.
    const QString folder = QDir(inputs.root).filePath(QStringLiteral("results/") + result.runId);
    const QString shown = QDir::toNativeSeparators(folder);
    // Only a folder counts as an earlier run; a file of that name fails the creation below.
    if (QFileInfo(folder).isDir())
        return Outcome<QString>::failure(
            QStringLiteral("Results folder %1 already exists.").arg(shown));
    // mkpath also creates a missing "results" folder. It reports success for a folder that is
    // already there, which is why the check for an earlier run has to come before it.
    if (!QDir().mkpath(folder))
        return Outcome<QString>::failure(QStringLiteral("Cannot create %1.").arg(shown));

    const QDir dir(folder);
    // From here on a step runs only while error is empty. Files written before a failing step stay
    // in the folder, so another call with the same run id stops at the check above.
    QString error = io::writeJsonObject(dir.filePath(QStringLiteral("manifest.json")),
                                        manifestJson(inputs, result));
    if (error.isEmpty())
        error = io::writeJsonObject(dir.filePath(QStringLiteral("summary.json")), toJson(result));
    if (error.isEmpty())
        error = io::writeFileAtomic(dir.filePath(QStringLiteral("policy_results.csv")),
                                    policyResultsCsv(result).toUtf8());
    if (error.isEmpty())
        error = io::writeFileAtomic(dir.filePath(QStringLiteral("inforce.csv")),
                                    inforceCsv(result).toUtf8());
    if (!error.isEmpty())
        return Outcome<QString>::failure(error);
    return Outcome<QString>::success(folder);
}

} // namespace kivo::analysis
