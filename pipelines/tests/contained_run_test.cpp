// The pipeline's process as the caller watches it: its heartbeat, its ends, its output, its
// limit and its process group, with the real runner where its behaviour matters and a scripted
// stand-in where the caller must meet what no real runner does.
#include "pipelines/run/contained_run.h"

#include "pipelines/run_pipeline.h"
#include "pipelines/tests/support/fake_runner.h"
#include "pipelines/tests/support/pipeline_project.h"
#include "pipelines/tests/support/resident_memory.h"

#include "core/tests/support/text_printers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::answerCommand;
using kivo::storage::testing::FakeRunner;
using kivo::storage::testing::PipelineProject;
using kivo::storage::testing::resetPeakResidentSize;
using kivo::storage::testing::statusKilobytes;

namespace {

// A step that would run for hours: whatever ends the run always comes while it runs, however
// fast the machine.
const QJsonArray kEndlessStep{QJsonObject{
    {"type", "sql"},
    {"sql", "SELECT * FROM input WHERE (SELECT sum(hash(i)) FROM range(1000000000000) t(i)) "
            "IS NOT NULL"}}};

TEST(ContainedRun, HeartbeatsKeepAStepLongerThanTheSilenceLimitRunning) {
    PipelineProject project;
    project.writeStandardPipeline(kEndlessStep);
    RunnerWatch watch;
    // The runner beats every second: five seconds leave room for a loaded machine, and the
    // step outlives them twice before the test hook ends it.
    watch.silence = std::chrono::seconds(5);
    qputenv("KIVO_TEST_PIPELINE_RUNNER_RAISE", "9 12000");
    const auto run = runPipeline(project.root(), "p", watch);
    qunsetenv("KIVO_TEST_PIPELINE_RUNNER_RAISE");
    EXPECT_EQ(run.error,
              "The pipeline's process was ended by signal 9 (Killed); nothing was written.");
}

TEST(ContainedRun, ARaisedStopEndsTheRunnerAndLeavesTheProjectAsItWas) {
    PipelineProject project;
    project.writeStandardPipeline(kEndlessStep);
    const auto before = project.snapshot();
    RunnerWatch watch;
    auto stop = std::make_shared<std::atomic_bool>(false);
    watch.stop = stop;
    std::thread stopper([stop, staging = project.path("results/pipelines/.staging")] {
        // Once the run has its staging folder, so the stop meets a runner that runs.
        for (int i = 0; i < 600 && !QFile::exists(staging); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop->store(true);
    });
    const auto run = runPipeline(project.root(), "p", watch);
    stopper.join();
    EXPECT_EQ(run.error, "The pipeline's process was ended because the run was stopped; nothing "
                         "was written.");
    EXPECT_EQ(project.snapshot(), before);
}

// Exit codes and answers that only a process other than the real runner gives.
TEST(ContainedRun, EndsOfTheProcessAreNamed) {
    struct Case {
        const char* commands;
        const char* error;
    };
    const Case cases[] = {
        {"exit 3", "The pipeline's process ran out of memory (limit 4 GB); nothing was written."},
        {"exit 7", "The pipeline's process ended with exit code 7; nothing was written."},
        {"kill -TERM $$", "The pipeline's process was ended by signal 15 (Terminated); nothing "
                          "was written."},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        project.writeStandardPipeline();
        const auto before = project.snapshot();
        const FakeRunner runner(c.commands);
        EXPECT_EQ(runPipeline(project.root(), "p").error, c.error) << c.commands;
        EXPECT_EQ(project.snapshot(), before) << c.commands;
    }
}

// 300 MB on the standard output, then an answer: the caller reads it through a small buffer.
TEST(ContainedRun, AFloodOnTheStandardOutputCostsTheCallerNoMemory) {
    PipelineProject project;
    project.writeStandardPipeline();
    const FakeRunner runner("head -c 300000000 /dev/zero\n" +
                            answerCommand(R"({"ok": false, "error": "Flooded."})"));
    if (!resetPeakResidentSize())
        GTEST_SKIP() << "/proc/self/clear_refs cannot reset the peak resident size here";
    const auto start = statusKilobytes("VmRSS");
    const auto run = runPipeline(project.root(), "p");
    const auto peak = statusKilobytes("VmHWM");
    EXPECT_EQ(run.error, "Flooded.");
    ASSERT_TRUE(start && peak);
    EXPECT_LT(*peak - *start, 64 * 1024) << "kB above the resident size at the start";
}

TEST(ContainedRun, TheRunnerHasAProcessGroupOfItsOwn) {
    PipelineProject project;
    project.writeStandardPipeline();
    // Field 5 of the process's stat line is its process group.
    const FakeRunner runner(R"sh(printf '{"ok": false, "error": "group %s of %s"}' )sh"
                            R"sh("$(cut -d' ' -f5 /proc/$$/stat)" "$$" > "$3/answer.json")sh");
    const QStringList words = runPipeline(project.root(), "p").error.split(' ');
    ASSERT_EQ(words.size(), 4) << words.join(' ').toStdString();
    EXPECT_EQ(words.at(1), words.at(3)) << "the runner leads its own group";
    EXPECT_NE(words.at(1).toLongLong(), qint64(getpgrp()));
}

// Whether the process `id` has ended: gone, or a zombie that only waits to be reaped.
bool hasEnded(qint64 id) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The state follows the command, which is in parentheses and may hold spaces.
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The runner starts a process that would outlive it; the run ends normally, or by a stop while
// the runner waits: either way nothing the runner started is left.
TEST(ContainedRun, NoProcessTheRunnerStartedOutlivesTheRun) {
    struct Case {
        const char* name;
        QByteArray rest; // what the runner does once it has started the process
        bool stop;
    };
    const Case cases[] = {
        {"normal end", answerCommand(R"({"ok": false, "error": "Done."})"), false},
        {"stop", "sleep 600", true},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        project.writeStandardPipeline();
        QTemporaryDir dir;
        const QString idFile = dir.filePath("lingering.pid");
        const FakeRunner runner("sleep 600 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                                QFile::encodeName(idFile) + "'\n" + c.rest);
        const auto lingering = [&idFile] {
            QFile file(idFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        };
        RunnerWatch watch;
        auto stop = std::make_shared<std::atomic_bool>(false);
        watch.stop = stop;
        std::thread stopper([&] {
            if (!c.stop)
                return;
            for (int i = 0; i < 600 && lingering() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop->store(true);
        });
        const auto run = runPipeline(project.root(), "p", watch);
        stopper.join();
        EXPECT_EQ(run.error, c.stop ? "The pipeline's process was ended because the run was "
                                      "stopped; nothing was written."
                                    : "Done.")
            << c.name;
        const qint64 id = lingering();
        ASSERT_GT(id, 0) << c.name;
        bool ended = hasEnded(id);
        for (int i = 0; i < 600 && !ended; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = hasEnded(id);
        }
        EXPECT_TRUE(ended) << c.name;
        if (!ended)
            ::kill(pid_t(id), SIGKILL);
    }
}

// The runner gets 4 GiB of address space, or what its caller has when that is less.
TEST(ContainedRun, TheRunnersAddressSpaceIsTheSmallerOfItsLimitAndTheCallers) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &original), 0);
    const auto inUse = statusKilobytes("VmSize");
    ASSERT_TRUE(inUse);
    const std::uint64_t fourGiB = std::uint64_t(4) << 30;
    const std::uint64_t lower = (std::uint64_t(*inUse) << 10) + (std::uint64_t(1) << 30);
    if (lower >= fourGiB || original.rlim_cur < lower)
        GTEST_SKIP() << "this process already uses " << *inUse
                     << " kB of address space (a sanitizer's shadow memory, or a limit of its "
                        "own), too much to lower its limit below 4 GiB";
    struct Case {
        rlim_t callerLimit;
        std::uint64_t runnerLimit;
    };
    const Case cases[] = {{original.rlim_cur, std::min<std::uint64_t>(fourGiB, original.rlim_cur)},
                          {rlim_t(lower), lower}};
    for (const Case& c : cases) {
        PipelineProject project;
        project.writeStandardPipeline();
        const FakeRunner runner(
            R"sh(printf '{"ok": false, "error": "%s"}' "$(ulimit -v)" > "$3/answer.json")sh");
        const rlimit caller{c.callerLimit, original.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &caller), 0);
        const auto run = runPipeline(project.root(), "p");
        setrlimit(RLIMIT_AS, &original);
        EXPECT_EQ(run.error, QString::number(c.runnerLimit >> 10)) << c.callerLimit;
    }
}

} // namespace
