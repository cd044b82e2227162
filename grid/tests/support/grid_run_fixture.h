#pragma once

// The fixture of the grid runs' tests: the study layer's fixture project with its resolved
// study, and real Tessaro workers (the test program defines KIVO_TESSARO, the program's path).

#include "analysis/adequacy_study.h"
#include "analysis/tests/support/fixture_project.h"
#include "grid/run/grid_run_options.h"
#include "grid/tests/shared/tessaro_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::grid::test {

inline const QString gridRunToken = QStringLiteral("grid-run-test-token-0123456789");

class GridRunFixture : public testing::Test {
protected:
    void SetUp() override { resolve(); }

    // Resolves the study again, after the test changed the project.
    void resolve() {
        Outcome<analysis::StudyInputs> resolved = analysis::resolveStudyInputs(
            project.root(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
        ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
        inputs = *std::move(resolved);
        pairs = analysis::AdequacyStudy::pairCount(inputs);
    }

    // Workers with empty caches of their own.
    TessaroWorkers startWorkers(int count, const QStringList& arguments = {},
                                const TessaroLaunch& launch = {}) {
        return TessaroWorkers::start(QStringLiteral(KIVO_TESSARO), count,
                                     caches.filePath(QString::number(++started)), gridRunToken,
                                     arguments, launch);
    }

    static GridRunOptions optionsFor(const QList<Endpoint>& machines, qint64 pairsPerTask = 0) {
        GridRunOptions options;
        options.machines = machines;
        options.token = gridRunToken.toUtf8();
        options.pairsPerTask = pairsPerTask;
        return options;
    }

    kivo::test::FixtureProject project;
    analysis::StudyInputs inputs;
    qint64 pairs = 0;
    QTemporaryDir caches;
    int started = 0;
};

} // namespace kivo::grid::test
