// Reading a portfolio-sized model point file: one million rows generated into a temporary
// folder, then loaded and parsed, beside DuckDB's one-thread CSV reader on the same file.
// Bytes processed gives the throughput in MB/s; the comparison prints the ratio of the times
// and the peak memory of each reader, measured in a forked process of its own.
#include "core/csv_document.h"
#include "core/file_io.h"
#include "core/model_point_file.h"
#include "storage/duck_session.h"
#include "storage/sql_text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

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
    QString rptPath; // the same points in the RPT layout

    GeneratedFile() {
        const QList<kivo::ModelPoint> points = generatePoints();
        path = folder.filePath("portfolio.csv");
        bytes = *kivo::ModelPointFile::toCsv(points);
        rptPath = folder.filePath("portfolio.rpt");
        const QByteArray rpt = *kivo::ModelPointFile::toRpt(points);
        QFile file(path);
        QFile rptFile(rptPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !rptFile.open(QIODevice::WriteOnly) || rptFile.write(rpt) != rpt.size()) {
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

// DuckDB reads the whole file on one thread into a table, every column converted to its type.
bool readWithDuckDb(const QString& path) {
    kivo::storage::DuckSession session;
    return session.error().isEmpty() && session.exec("SET threads = 1").ok() &&
           session
               .exec("CREATE TABLE points AS SELECT * FROM read_csv(" +
                     kivo::storage::sqlString(path) + ", header = true)")
               .ok();
}

bool loadPoints(const QString& path) {
    const kivo::Outcome<kivo::ModelPointFile> loaded = kivo::ModelPointFile::load(path);
    return loaded.ok() && loaded->points.size() == kRows;
}

void readWithDuckDbCsv(benchmark::State& state) {
    const GeneratedFile& file = generatedFile();
    for (auto _ : state) {
        if (!readWithDuckDb(file.path)) {
            state.SkipWithError("DuckDB could not read the file");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

// The memory `work` adds at its peak, in MB, measured in a forked child so that each reader
// starts from the same state: the high-water mark is reset, the work runs, and the resident
// size before it is taken off the new mark. Negative when the child fails.
double peakMegabytes(const std::function<bool()>& work) {
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const long before = statusKilobytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the high-water mark
        double megabytes = -1;
        if (work())
            megabytes = double(statusKilobytes("VmHWM") - before) / 1024.0;
        (void)!write(channel[1], &megabytes, sizeof megabytes);
        _exit(0);
    }
    close(channel[1]);
    double megabytes = -1;
    if (child < 0 || read(channel[0], &megabytes, sizeof megabytes) != sizeof megabytes)
        megabytes = -1;
    close(channel[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return megabytes;
}

// The checked load against DuckDB's reader, run alternately on the same file.
void loadVersusDuckDb(benchmark::State& state) {
    const GeneratedFile& file = generatedFile();
    double loadSeconds = 0;
    double duckSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!loadPoints(file.path)) {
            state.SkipWithError("the load failed");
            return;
        }
        loadSeconds += double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        if (!readWithDuckDb(file.path)) {
            state.SkipWithError("DuckDB could not read the file");
            return;
        }
        duckSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    const double runs = double(state.iterations());
    const double fileMegabytes = double(file.bytes.size()) / (1024.0 * 1024.0);
    const double loadPeak = peakMegabytes([&] { return loadPoints(file.path); });
    const double rptPeak = peakMegabytes([&] { return loadPoints(file.rptPath); });
    const double duckPeak = peakMegabytes([&] { return readWithDuckDb(file.path); });
    state.counters["load_s"] = loadSeconds / runs;
    state.counters["duckdb_s"] = duckSeconds / runs;
    state.counters["load/duckdb"] = loadSeconds / duckSeconds;
    state.counters["file_MB"] = fileMegabytes;
    state.counters["load_peak_MB"] = loadPeak;
    state.counters["duckdb_peak_MB"] = duckPeak;
    state.counters["load_peak/file"] = loadPeak / fileMegabytes;
    state.counters["rpt_load_peak_MB"] = rptPeak;
    std::printf("load %.3f s, DuckDB %.3f s, ratio %.2f; peak memory: load %.0f MB (%.1fx the "
                "%.0f MB file), DuckDB %.0f MB, load of the RPT form %.0f MB\n",
                loadSeconds / runs, duckSeconds / runs, loadSeconds / duckSeconds, loadPeak,
                loadPeak / fileMegabytes, fileMegabytes, duckPeak, rptPeak);
}

void loadModelPointRpt(benchmark::State& state) {
    const GeneratedFile& file = generatedFile();
    for (auto _ : state) {
        if (!loadPoints(file.rptPath)) {
            state.SkipWithError("the load failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(file.rptPath).size());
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
BENCHMARK(loadModelPointRpt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(parseModelPointRpt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(readWithDuckDbCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(loadVersusDuckDb)->Unit(benchmark::kMillisecond)->Iterations(3);
