// Opening portfolio-sized files in the table editors and the results view: a 1,000,000-row
// model point file (about 40 MB) as CSV and in the RPT layout, and a results folder with a
// 100,000-row policy results file. Each open reads, parses, fills the grid and, for model
// points, computes the summary strip. Counters give the file size, the peak memory the open
// needed and the memory the open editor keeps, each as a multiple of the file size; the goal
// is an open within 3 s and below 10 times the file size.
#include "studio/editors/results/results_view.h"
#include "studio/editors/tables/csv_table_model.h"
#include "studio/editors/tables/model_point_editor.h"

#include "analysis/adequacy_study.h"
#include "core/json_file.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

constexpr int kModelPoints = 1'000'000;
constexpr int kPolicyResults = 100'000;

// The widgets need an application object; the benchmark library owns main.
QApplication& application() {
    static int argc = 1;
    static char name[] = "table_editors_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Bytes the heap has handed out and not taken back.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// Kibibytes of the process's resident memory: now ("VmRSS") or at its peak ("VmHWM").
long residentKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return 0;
}

// Starts a new peak from the current resident size (Linux).
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// About 40 bytes a row: codes, classes and amounts drawn from the few values real portfolios
// repeat, policy numbers unique.
QByteArray modelPointRows(bool rpt) {
    std::mt19937_64 random(20241217);
    std::uniform_int_distribution<int> age(18, 75), months(0, 360), code(1, 40), flag(0, 1),
        units(1, 200);
    QByteArray bytes;
    bytes.reserve(kModelPoints * 48);
    for (int row = 0; row < kModelPoints; ++row) {
        const int sumAssured = units(random) * 5000;
        bytes.append(rpt ? "*," : "")
            .append(QByteArray::number(code(random)))
            .append(",P")
            .append(QByteArray::number(row + 1))
            .append(',')
            .append(QByteArray::number(age(random)))
            .append(flag(random) ? ",M," : ",F,")
            .append(flag(random) ? "S,STD," : "N,PREF,")
            .append(QByteArray::number(sumAssured))
            .append(',')
            .append(QByteArray::number(sumAssured / 400))
            .append(',')
            .append(QByteArray::number(months(random)))
            .append(row % 4 == 0 ? ",0" : ",980")
            .append(row % 10 == 0 ? ",2,1\n" : ",1,1\n");
    }
    return bytes;
}

struct Files {
    QTemporaryDir folder;
    QString csv;
    QString rpt;
    QString results;
    qint64 csvSize = 0;
    qint64 rptSize = 0;
    qint64 policiesSize = 0;

    Files() {
        const QByteArray header = "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,"
                                  "SUM_ASSURED,ANNUAL_PREM,DURATIONIF_M,FUND_VALUE,INIT_POLS,"
                                  "MORT_MULT";
        csv = folder.filePath("portfolio.csv");
        QByteArray bytes = header + '\n' + modelPointRows(false);
        csvSize = bytes.size();
        writeFile(csv, bytes);
        rpt = folder.filePath("portfolio.rpt");
        bytes = "NUMLINES," + QByteArray::number(kModelPoints) + "\n!" + header + '\n' +
                modelPointRows(true);
        rptSize = bytes.size();
        writeFile(rpt, bytes);

        results = folder.filePath("results/Bench_1");
        kivo::analysis::StudyResult result;
        result.runId = "Bench_1";
        kivo::io::writeJsonObject(QDir(results).filePath("summary.json"),
                                  kivo::analysis::AdequacyStudy::toJson(result));
        bytes = "scenario,product,SPCODE,POL_NUMBER,AGE_AT_ENTRY,YEARS_IN_FORCE,SUM_ASSURED,"
                "ANNUAL_PREM,FUND_VALUE,INIT_POLS,MORT_MULT,PRICING_DEV,P_INFORCE[Year 10],"
                "PREM_90PCT[Year 10],P_BENEFIT_PAID,EARLIEST_LAPSE_YEAR\n";
        for (int row = 0; row < kPolicyResults; ++row) {
            bytes.append("Baseline,TermLife,101,P")
                .append(QByteArray::number(row + 1))
                .append(",40,3,250000.00,1200.00,0.00,1,1,0,0.")
                .append(QByteArray::number(9000 + row % 997))
                .append(",1410.")
                .append(QByteArray::number(10 + row % 89))
                .append(",0.0")
                .append(QByteArray::number(100 + row % 899))
                .append(",0\n");
        }
        policiesSize = bytes.size();
        writeFile(QDir(results).filePath("policy_results.csv"), bytes);
    }
};

const Files& files() {
    static const Files generated;
    return generated;
}

// Memory of one open, taken around the first one: later opens reuse the memory the earlier
// ones gave back, which the resident size no longer shows.
class MemoryProbe {
public:
    MemoryProbe() : residentBefore_(residentKiB("VmRSS")), heapBefore_(heapInUse()) { resetPeak(); }
    // Takes the readings while the editor is open.
    void measure() {
        peakKiB_ = residentKiB("VmHWM") - residentBefore_;
        keptBytes_ = heapInUse() - heapBefore_;
    }
    void report(benchmark::State& state, qint64 fileSize) const {
        state.counters["file_MB"] = double(fileSize) / (1024.0 * 1024.0);
        state.counters["peak_x_file"] = peakKiB_ * 1024.0 / double(fileSize);
        state.counters["kept_x_file"] = keptBytes_ / double(fileSize);
    }

private:
    long residentBefore_;
    double heapBefore_;
    long peakKiB_ = 0;
    double keptBytes_ = 0;
};

// Opens the file, as the editor factory does, and computes the summary the strip shows.
void openModelPointFile(benchmark::State& state, const QString& path, qint64 size) {
    application();
    files();
    std::optional<MemoryProbe> probe;
    probe.emplace();
    for (auto _ : state) {
        auto editor = std::make_unique<kivo::studio::ModelPointEditor>(path, nullptr);
        if (!editor->reload().isEmpty()) {
            state.SkipWithError("the file did not open");
            return;
        }
        editor->refreshSummary();
        benchmark::DoNotOptimize(editor->summaryText());
        state.PauseTiming();
        if (probe) {
            probe->measure();
            probe->report(state, size);
            probe.reset();
        }
        editor.reset();
        state.ResumeTiming();
    }
}

void openModelPointCsv(benchmark::State& state) {
    openModelPointFile(state, files().csv, files().csvSize);
}

void openModelPointRpt(benchmark::State& state) {
    openModelPointFile(state, files().rpt, files().rptSize);
}

void openPolicyResults(benchmark::State& state) {
    application();
    files();
    std::optional<MemoryProbe> probe;
    probe.emplace();
    for (auto _ : state) {
        auto view = std::make_unique<kivo::studio::ResultsView>(files().results, nullptr);
        if (!view->reload().isEmpty() ||
            view->findChild<QTableView*>("policyResults")->model()->rowCount() != kPolicyResults) {
            state.SkipWithError("the results did not open");
            return;
        }
        state.PauseTiming();
        if (probe) {
            probe->measure();
            probe->report(state, files().policiesSize);
            probe.reset();
        }
        view.reset();
        state.ResumeTiming();
    }
}

// One cell edit in an open million-row grid, with the reaction every edit runs.
void editCellOfLargeFile(benchmark::State& state) {
    application();
    kivo::studio::ModelPointEditor editor(files().csv, nullptr);
    if (!editor.reload().isEmpty()) {
        state.SkipWithError("the file did not open");
        return;
    }
    auto* model = editor.findChild<kivo::studio::CsvTableModel*>();
    int row = 0;
    for (auto _ : state) {
        model->setData(model->index(row, 5), QString::number(row % 7), Qt::EditRole);
        row = (row + 7919) % kModelPoints;
    }
}

} // namespace

BENCHMARK(openModelPointCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(openModelPointRpt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(openPolicyResults)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(editCellOfLargeFile)->Unit(benchmark::kMicrosecond);
