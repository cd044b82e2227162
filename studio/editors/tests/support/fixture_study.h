#pragma once

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

namespace kivo::studio::test {

// The study of the analysis layer's fixture project (run plan "QuarterlyValuation" under the
// run configuration "Standard"), run on a private copy of the project, with its results
// folder. Failures are reported to GoogleTest and leave the folder empty.
class FixtureStudy {
public:
    FixtureStudy();

    QString projectRoot() const { return project_.path(); }
    QString resultsFolder() const { return resultsFolder_; }
    // "summary.json" as the study wrote it.
    const QJsonObject& summary() const { return summary_; }

private:
    QTemporaryDir project_;
    QString resultsFolder_;
    QJsonObject summary_;
};

} // namespace kivo::studio::test
