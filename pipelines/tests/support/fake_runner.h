#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kivo::storage::testing {

// Stands in for kivo-pipeline-runner while it lives: KIVO_PIPELINE_RUNNER names a shell script
// that runs `commands` with the runner's arguments ($1 project root, $2 pipeline name, $3
// staging folder) in the staging folder as its working folder, so a test can hand the caller exit
// codes, answers, output and staged files that no real runner gives.
class FakeRunner {
public:
    explicit FakeRunner(const QByteArray& commands);
    ~FakeRunner();

    FakeRunner(const FakeRunner&) = delete;
    FakeRunner& operator=(const FakeRunner&) = delete;

private:
    QTemporaryDir dir_;
    bool hadRunner_ = false;
    QByteArray previousRunner_;
};

// Shell commands that write `answer` as the runner's answer file, into the working folder.
QByteArray answerCommand(const QByteArray& answer);

} // namespace kivo::storage::testing
