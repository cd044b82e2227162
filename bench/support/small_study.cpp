/*
 * Builds the inputs the study benchmarks share and times studies run on them. The inputs are
 * resolved once from a temporary copy of the fixture project, enlarged by repeating the points,
 * and kept for the rest of the program. timeStudy evaluates all pairs of a study and assembles the
 * result; the independent runs call it on eight threads, and independentSpeedup turns their times
 * into one figure.
 */
#include "bench/support/small_study.h"

#include "analysis/adequacy_study.h"
#include "bench/support/fixture_copy.h"
#include "core/json_file.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <thread>
#include <vector>

namespace kivo::bench {

namespace {

using analysis::AdequacyStudy;
using analysis::StudyInputs;
using analysis::StudyPartial;
using analysis::StudyPoint;

constexpr std::int64_t kWantedPairs = 2400;
constexpr int kDefaultTrials = 1000;

// The fixture project copied into `root` with the run configuration's trials at the default.
bool prepareProject(const QString& root) {
    if (!copyFixtureProject(root))
        return false;
    const QString config = QDir(root).filePath(QStringLiteral("runs/Standard.runconfig.json"));
    Outcome<QJsonObject> object = io::readJsonObject(config);
    if (!object.ok())
        return false;
    object->insert(QStringLiteral("trials"), kDefaultTrials);
    return io::writeJsonObject(config, *object).isEmpty();
}

} // namespace

// Copies of every point under new policy numbers, so that each copy draws its own comorbidity.
const StudyInputs& smallStudyInputs() {
    static const StudyInputs inputs = [] {
        QTemporaryDir root;
        if (!root.isValid() || !prepareProject(root.path())) {
            std::cerr << "cannot copy the fixture project\n";
            std::exit(1);
        }
        Outcome<StudyInputs> resolved = analysis::resolveStudyInputs(
            root.path(), QStringLiteral("QuarterlyValuation"), QStringLiteral("Standard"));
        if (!resolved.ok()) {
            std::cerr << resolved.error.toStdString() << '\n';
            std::exit(1);
        }
        StudyInputs scaled = *resolved;
        const QList<StudyPoint> original = scaled.points;
        // Must be counted before the points are cleared. With 500 pairs per copy the loop makes
        // copies 0 to 4, since 4 * 500 is below 2400 and 5 * 500 is not; copies stay whole, so the
        // total can pass the wanted number.
        const std::int64_t perCopy = AdequacyStudy::pairCount(scaled);
        scaled.points.clear();
        for (std::int64_t copy = 0; copy * perCopy < kWantedPairs; ++copy) {
            for (StudyPoint point : original) {
                // The first copy is renamed too: P1 becomes P1-0, then P1-1 and so on.
                point.modelPoint.polNumber += QStringLiteral("-%1").arg(copy);
                scaled.points.append(point);
            }
        }
        return scaled;
    }();
    return inputs;
}

StudyTiming timeStudy(StudyInputs inputs, int threads) {
    using Clock = std::chrono::steady_clock;
    inputs.threads = threads;
    const auto started = Clock::now();
    StudyPartial partial =
        AdequacyStudy::executeRange(inputs, 0, AdequacyStudy::pairCount(inputs), {});
    const auto evaluated = Clock::now();
    QList<StudyPartial> partials; // a braced list would copy the partial's sums
    partials.append(std::move(partial));
    const auto result = AdequacyStudy::assemble(inputs, std::move(partials), {});
    benchmark::DoNotOptimize(result.ok());
    const auto assembled = Clock::now();
    return {std::chrono::duration<double>(assembled - started).count(),
            std::chrono::duration<double>(assembled - evaluated).count()};
}

std::array<double, kIndependentStudies> runIndependentStudies() {
    std::vector<StudyInputs> copies(kIndependentStudies, smallStudyInputs());
    // Copied Qt containers share their storage until detached; without this the threads would all
    // read the same points and scenarios.
    for (StudyInputs& copy : copies) {
        copy.points.detach();
        copy.scenarios.detach();
    }
    std::array<double, kIndependentStudies> seconds{};
    // Holds each thread until all eight have arrived, so that none starts with the machine to
    // itself.
    std::latch start(kIndependentStudies);
    std::vector<std::jthread> studies;
    for (int i = 0; i < kIndependentStudies; ++i) {
        studies.emplace_back([&, i] {
            start.arrive_and_wait();
            seconds[static_cast<std::size_t>(i)] =
                timeStudy(copies[static_cast<std::size_t>(i)], 1).seconds;
        });
    }
    // Destroying the jthreads joins them, so all the times are written before the return.
    studies.clear();
    return seconds;
}

// Sums one ratio per study: 2 s alone and eight studies of 2.5 s give 8 * 0.8 = 6.4.
double independentSpeedup(double aloneSeconds,
                          const std::array<double, kIndependentStudies>& seconds) {
    double speedup = 0.0;
    for (const double each : seconds)
        speedup += aloneSeconds / each;
    return speedup;
}

} // namespace kivo::bench
