// Reading a portfolio-sized model point file: one million rows generated into a temporary
// folder, then loaded and parsed. Bytes processed gives the throughput in MB/s.
#include "core/csv_document.h"
#include "core/file_io.h"
#include "core/model_point_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

constexpr qsizetype kRows = 1'000'000;

QList<kivo::ModelPoint> generatePoints() {
    std::mt19937_64 random(20241216);
    std::uniform_int_distribution<int> age(18, 75), months(0, 360), code(1, 40), flag(0, 1);
    std::uniform_real_distribution<double> amount(10'000.0, 2'000'000.0);
    const QString classes[] = {"PREF", "STD", "SUB"};
    QList<kivo::ModelPoint> points;
    points.reserve(kRows);
    for (qsizetype row = 0; row < kRows; ++row) {
        kivo::ModelPoint point;
        point.spCode = code(random);
        point.polNumber = QStringLiteral("POL%1").arg(row, 8, 10, QChar(u'0'));
        point.ageAtEntry = age(random);
        point.sex = flag(random) ? "M" : "F";
        point.smokerStat = flag(random) ? "S" : "N";
        point.uwClass = classes[row % 3];
        point.sumAssured = std::round(amount(random));
        point.annualPrem = std::round(point.sumAssured * 0.9) / 100.0;
        point.durationIfM = months(random);
        point.fundValue = row % 4 == 0 ? 0.0 : std::round(point.sumAssured * 7.0) / 100.0;
        point.initPols = row % 10 == 0 ? 2.5 : 1.0;
        point.mortMult = row % 5 == 0 ? 1.25 : 0.0;
        points.append(std::move(point));
    }
    return points;
}

// One generated file for every benchmark of the run, removed with the process's statics.
struct GeneratedFile {
    QTemporaryDir folder;
    QString path;
    QByteArray bytes;

    GeneratedFile() {
        path = folder.filePath("portfolio.csv");
        bytes = *kivo::ModelPointFile::toCsv(generatePoints()).value;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::abort();
        }
    }
};

const GeneratedFile& generatedFile() {
    static const GeneratedFile file;
    return file;
}

void loadModelPointCsv(benchmark::State& state) {
    const GeneratedFile& file = generatedFile();
    for (auto _ : state) {
        kivo::Outcome<kivo::ModelPointFile> loaded = kivo::ModelPointFile::load(file.path);
        if (!loaded.ok() || loaded->points.size() != kRows) {
            state.SkipWithError(qPrintable(loaded.error));
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    state.counters["rows"] = double(kRows);
}

void parseCsvTable(benchmark::State& state) {
    const GeneratedFile& file = generatedFile();
    for (auto _ : state) {
        kivo::Outcome<kivo::CsvDocument> table =
            kivo::CsvDocument::parse(file.bytes, {QChar(), true});
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
}

void parseModelPointRpt(benchmark::State& state) {
    static const QByteArray rpt = *kivo::ModelPointFile::toRpt(generatePoints()).value;
    for (auto _ : state) {
        kivo::Outcome<kivo::ModelPointFile> parsed =
            kivo::ModelPointFile::parse(rpt, kivo::ModelPointFile::Format::Rpt, "portfolio.rpt");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * rpt.size());
}

} // namespace

BENCHMARK(loadModelPointCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(parseCsvTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(parseModelPointRpt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
