#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kivo::studio::test {

// Two runs of a cleaning pipeline over the pipelines' test policies in a private project:
// one that wrote its model point file and one whose control refused the rejected row.
// Failures are reported to GoogleTest and leave the report paths empty.
class PipelineRuns {
public:
    PipelineRuns();

    QString projectRoot() const { return project_.path(); }
    QString writtenReport() const { return writtenReport_; }
    QString notWrittenReport() const { return notWrittenReport_; }

private:
    QString run(const QString& pipeline, const QByteArray& definition);

    QTemporaryDir project_;
    QString writtenReport_;
    QString notWrittenReport_;
};

} // namespace kivo::studio::test
