/*
 * Copies the fixture project into a temporary folder, resolves the study's inputs there, runs the
 * study and writes its results, then reads the summary back from disk. Each step needs the one
 * before it, so a failed resolve or write ends the constructor early.
 */
#include "studio/editors/tests/support/fixture_study.h"

#include "analysis/adequacy_study.h"
#include "core/json_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kivo::studio::test {

FixtureStudy::FixtureStudy() {
    const QDir source(QStringLiteral(KIVO_SOURCE_DIR "/analysis/tests/data/fixture_project"));
    QDirIterator files(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        // The path relative to the source keeps the subfolders: a file at a/b.json in the source
        // lands at a/b.json in the copy.
        const QString to = project_.filePath(source.relativeFilePath(from));
        // QFile::copy() creates no folders, so the target's folder has to exist first.
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to))
            ADD_FAILURE() << "Could not copy " << from.toStdString();
    }
    const Outcome<analysis::StudyInputs> inputs = analysis::resolveStudyInputs(
        project_.path(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
    if (!inputs.ok()) {
        ADD_FAILURE() << inputs.error.toStdString();
        return;
    }
    const analysis::StudyResult result = analysis::AdequacyStudy::execute(*inputs, {});
    const Outcome<QString> written = analysis::AdequacyStudy::writeResults(*inputs, result);
    if (!written.ok()) {
        ADD_FAILURE() << written.error.toStdString();
        return;
    }
    resultsFolder_ = *written;
    summary_ = io::readJsonObject(QDir(resultsFolder_).filePath(QStringLiteral("summary.json")))
                   .value.value_or(QJsonObject());
}

} // namespace kivo::studio::test
