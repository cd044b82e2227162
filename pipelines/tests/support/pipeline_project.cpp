/*
 * Builds a small project on disk for a test and reads a folder tree back for comparison. The
 * source, pipeline and test data writers all end in writeFile, which resolves paths against the
 * temporary folder and creates parent folders. JSON builders only return objects, except that
 * building a CSV source also copies its data file. A test can take one snapshot before a run and
 * one after it, and compare the two maps.
 */
#include "pipelines/tests/support/pipeline_project.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kivo::storage::testing {

PipelineProject::PipelineProject() {
    writeFile(QStringLiteral("kivo.project.json"),
              R"({"schemaVersion": 1, "name": "Pipelines", "currency": "USD"})");
}

QString PipelineProject::path(const QString& relative) const {
    return dir_.filePath(relative);
}

// The ASSERT macros return from this function only. A failed write is recorded in the test, but
// the calling code carries on, so later failures may stem from the first.
void PipelineProject::writeFile(const QString& relative, const QByteArray& bytes) const {
    const QString target = path(relative);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void PipelineProject::writeSource(const QString& name, const QJsonObject& source) const {
    writeFile(QStringLiteral("data/sources/%1.source.json").arg(name),
              QJsonDocument(source).toJson());
}

void PipelineProject::writePipeline(const QString& name, const QJsonObject& pipeline) const {
    writeFile(QStringLiteral("data/pipelines/%1.pipeline.json").arg(name),
              QJsonDocument(pipeline).toJson());
}

void PipelineProject::copyTestData(const QString& dataFile, const QString& relative) const {
    QFile file(testDataPath(dataFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << dataFile.toStdString();
    writeFile(relative, file.readAll());
}

QJsonObject PipelineProject::csvSource(const QString& file) const {
    copyTestData(file, QStringLiteral("data/") + file);
    return {{"connector", "csv"}, {"location", QStringLiteral("data/") + file}};
}

QJsonObject PipelineProject::pipeline(const QString& source, const QJsonArray& steps,
                                      const QJsonObject& controls) {
    QJsonObject pipeline{{"source", source},
                         {"steps", steps},
                         {"output", QJsonObject{{"modelPointFile", "data/modelpoints/out.csv"}}}};
    // Without controls the key is left out altogether, rather than written as an empty object.
    if (!controls.isEmpty())
        pipeline.insert("controls", controls);
    return pipeline;
}

// The pipeline refers to its source by the name "src", so that text must match the name the source
// file is written under.
void PipelineProject::writeStandardPipeline(const QJsonArray& steps) const {
    writeSource(QStringLiteral("src"), csvSource(QStringLiteral("policies.csv")));
    writePipeline(QStringLiteral("p"), pipeline(QStringLiteral("src"), steps));
}

QMap<QString, QByteArray> PipelineProject::snapshot() const {
    return folderSnapshot(root());
}

QMap<QString, QByteArray> folderSnapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden entries are asked for explicitly, or dot files left behind by a run would go
    // unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        QFile content(entry);
        // A FIFO or device, or a link to one, is listed but never read: it may never end.
        const QByteArray bytes =
            info.isDir() ? QByteArray("<folder>")
            : !info.isFile()
                ? QByteArray("<special>")
                : (content.open(QIODevice::ReadOnly) ? content.readAll() : QByteArray());
        // Keys are relative to the folder, such as data/policies.csv, so snapshots of different
        // folders can be compared too.
        files.insert(QDir(folder).relativeFilePath(entry), bytes);
    }
    return files;
}

QString testDataPath(const QString& file) {
    return QStringLiteral(KIVO_TEST_DATA_DIR "/") + file;
}

} // namespace kivo::storage::testing
