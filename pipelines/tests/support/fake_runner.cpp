/*
 * Puts a generated shell script in the place an environment variable names for the lifetime of one
 * object, and quotes answers for use in such a script.
 */
#include "pipelines/tests/support/fake_runner.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kivo::storage::testing {

namespace {

constexpr const char* kRunnerVariable = "KIVO_PIPELINE_RUNNER";

} // namespace

FakeRunner::FakeRunner(const QByteArray& commands)
    : hadRunner_(qEnvironmentVariableIsSet(kRunnerVariable)),
      previousRunner_(qgetenv(kRunnerVariable)) {
    const QString path = dir_.filePath(QStringLiteral("fake-pipeline-runner"));
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + commands + "\n");
    // Closing flushes the buffered text, so the script is complete before the variable points to
    // it.
    script.close();
    EXPECT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv(kRunnerVariable, QFile::encodeName(path));
}

FakeRunner::~FakeRunner() {
    // qgetenv gives an empty array for both an unset and an empty variable, so the flag decides.
    if (hadRunner_)
        qputenv(kRunnerVariable, previousRunner_);
    else
        qunsetenv(kRunnerVariable);
}

QByteArray answerCommand(const QByteArray& answer) {
    QByteArray quoted = answer;
    // A single-quoted shell string cannot hold its own quote: it's becomes it'\''s, which closes,
    // adds a quote and reopens.
    quoted.replace('\'', "'\\''");
    return "printf '%s' '" + quoted + "' > answer.json";
}

} // namespace kivo::storage::testing
