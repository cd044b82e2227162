#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace kivo::storage::testing {

// A throwaway project folder holding data sources, pipelines and data files.
class PipelineProject {
public:
    PipelineProject();

    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const;

    // Writes data/sources/<name>.source.json and data/pipelines/<name>.pipeline.json.
    void writeSource(const QString& name, const QJsonObject& source) const;
    void writePipeline(const QString& name, const QJsonObject& pipeline) const;
    void writeFile(const QString& relative, const QByteArray& bytes) const;
    // Copies a file of the test data into the project.
    void copyTestData(const QString& dataFile, const QString& relative) const;

    // A CSV source over data/<file> and a pipeline over it writing data/modelpoints/out.csv.
    QJsonObject csvSource(const QString& file) const;
    static QJsonObject pipeline(const QString& source, const QJsonArray& steps,
                                const QJsonObject& controls = {});
    // The data source "src" over policies.csv and the pipeline "p" of `steps` over it.
    void writeStandardPipeline(const QJsonArray& steps = {}) const;

    // Every file (with its bytes) and folder below the root, to show that a run changed nothing.
    QMap<QString, QByteArray> snapshot() const;

private:
    QTemporaryDir dir_;
};

// Every file (with its bytes) and folder below `folder`; links are listed, never followed
// into.
QMap<QString, QByteArray> folderSnapshot(const QString& folder);

// The path of a file of the test data.
QString testDataPath(const QString& file);

} // namespace kivo::storage::testing
