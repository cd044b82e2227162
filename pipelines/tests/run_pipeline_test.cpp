/*
 * Runs whole pipelines through runPipeline and checks what a caller gets back, mainly the exact
 * error text and that a failed run leaves the project as it was. Small helpers write a source
 * named "src" and a pipeline named "p" into a PipelineProject, and a test then runs "p" by name.
 * Where a test compares snapshots, the first must be taken after the setup and before the run, or
 * the setup's own files would count as changes. Cases do not share a project, but some state
 * belongs to the whole process: a folder in the temporary directory, an environment variable and
 * the resource usage of child processes.
 */
#include "pipelines/run_pipeline.h"

#include "core/json_file.h"
#include "pipelines/run/contained_run.h"
#include "pipelines/tests/support/pipeline_project.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::PipelineProject;

namespace {

// Text that does not parse gives an empty object, not an error, so a typo in a literal shows up
// only as a definition with no keys.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// As with object(), text that does not parse gives an empty array, which here means a pipeline
// without steps.
QJsonArray array(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

// Relative to the project root. The rows that need a broken pipeline file write raw text here,
// because writePipeline takes an object and so cannot produce invalid JSON.
const QString kPipelineFile = QStringLiteral("data/pipelines/p.pipeline.json");

// One faulty project per row: how it is made, and the exact failure (its first line).
struct FailureCase {
    // More than a label: the loop below looks at parts of the name to decide whether the first
    // line must match in full or only at its start. Renaming a row can change how strictly it is
    // checked.
    const char* name;
    // Runs before the first snapshot, so all the files, links and FIFOs it makes belong to the
    // expected state.
    std::function<void(const PipelineProject&)> make;
    // Called after the run with the same project, since many messages contain a path that differs
    // from project to project.
    std::function<QString(const PipelineProject&)> error;
};

QString fixed(const char* text) {
    return QString::fromUtf8(text);
}

// The message shows the path after it was resolved against the project, in native separators, so
// callers pass p.path(...) for a relative location.
QString notPlain(const QString& path) {
    return QStringLiteral("Data source \"src\": %1 is not a plain file.")
        .arg(QDir::toNativeSeparators(path));
}

// Writes only the source. A row that calls nothing else has a usable source but no pipeline "p".
void standardSource(const PipelineProject& project) {
    project.writeSource("src", project.csvSource("policies.csv"));
}

// The source is sound and the output is the helper's default, so a failure comes from the steps
// given.
void pipelineWithSteps(const PipelineProject& project, const char* steps) {
    standardSource(project);
    project.writePipeline("p", PipelineProject::pipeline("src", array(steps)));
}

// Replaces the whole output object, so no other output setting of the default pipeline remains
// beside the path under test.
void pipelineWithOutput(const PipelineProject& project, const QString& output) {
    standardSource(project);
    QJsonObject pipeline = PipelineProject::pipeline("src", {});
    pipeline["output"] = QJsonObject{{"modelPointFile", output}};
    project.writePipeline("p", pipeline);
}

// Writes one readable and one malformed data file whichever the source names, so a row picks its
// fault by location alone. The pipeline has no steps, which leaves the source as the only thing
// that can fail.
void pipelineOverSource(const PipelineProject& project, const char* source) {
    project.writeFile("data/in.csv", "A\n1\n");
    project.writeFile("data/bad.json", "{ not json");
    project.writeSource("src", object(source));
    project.writePipeline("p", PipelineProject::pipeline("src", {}));
}

TEST(RunPipeline, FailuresLeaveTheProjectUnchanged) {
    // Lies beside the projects rather than in one, so nothing put there shows in a snapshot. The
    // rows capture it by value, and it is removed after the loop.
    const QString outside = QDir::tempPath() + "/kivo-pipeline-outside";
    const FailureCase cases[] = {
        {"no pipeline", [](const PipelineProject& p) { standardSource(p); },
         [](const PipelineProject&) { return fixed("Pipeline \"p\" was not found."); }},
        {"pipeline not JSON",
         [](const PipelineProject& p) { p.writeFile(kPipelineFile, "{\"source\": "); },
         [](const PipelineProject& p) { return io::readJsonObject(p.path(kPipelineFile)).error; }},
        {"pipeline not an object",
         [](const PipelineProject& p) { p.writeFile(kPipelineFile, "[]"); },
         [](const PipelineProject& p) { return io::readJsonObject(p.path(kPipelineFile)).error; }},
        {"no source key",
         [](const PipelineProject& p) {
             standardSource(p);
             p.writePipeline("p", object(R"j({"output": {"modelPointFile": "o.csv"}})j"));
         },
         [](const PipelineProject&) {
             // A missing key is reported like a source that does not exist, with an empty name
             // between the quotes.
             return fixed("data/pipelines/p.pipeline.json: data source \"\" was not found.");
         }},
        {"source missing",
         [](const PipelineProject& p) {
             p.writePipeline("p", PipelineProject::pipeline("nope", {}));
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json: data source \"nope\" was not found.");
         }},
        {"source not JSON",
         [](const PipelineProject& p) {
             p.writeFile("data/sources/src.source.json", "nope");
             p.writePipeline("p", PipelineProject::pipeline("src", {}));
         },
         [](const PipelineProject& p) {
             // The expected text comes from the JSON reader itself, so this row checks that the
             // reader's error is passed on and does not pin its wording.
             return io::readJsonObject(p.path("data/sources/src.source.json")).error;
         }},
        {"no output",
         [](const PipelineProject& p) {
             standardSource(p);
             // The key is present but empty, and must be treated as if it were absent.
             p.writePipeline("p", object(R"j({"source": "src", "output": {"modelPointFile": ""}})j"));
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json: output.modelPointFile is required.");
         }},
        {"output absolute outside",
         [outside](const PipelineProject& p) { pipelineWithOutput(p, outside + "/out.csv"); },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json: output.modelPointFile must be a path "
                          "inside the project folder.");
         }},
        {"output climbing out",
         [](const PipelineProject& p) { pipelineWithOutput(p, "data/../../out.csv"); },
         [](const PipelineProject&) {
             // From the root, "data/../../out.csv" goes down one folder and up two, ending beside
             // the project. A check that only looked at the first folder of the path would accept
             // it.
             return fixed("data/pipelines/p.pipeline.json: output.modelPointFile must be a path "
                          "inside the project folder.");
         }},
        {"output the project folder itself",
         [](const PipelineProject& p) { pipelineWithOutput(p, "data/.."); },
         [](const PipelineProject&) {
             // "data/.." reduces to the root. It does not leave the project, but it names the
             // folder itself and not a file in it, so it is refused with the same message.
             return fixed("data/pipelines/p.pipeline.json: output.modelPointFile must be a path "
                          "inside the project folder.");
         }},
        {"output through a link out of the project",
         [outside](const PipelineProject& p) {
             // As text this path stays inside the project, and "sub" does not exist behind the
             // link. Only resolving the part of the path that does exist shows that it leads out.
             // The definitions are written first so that the data folder is there to hold the
             // link.
             pipelineWithOutput(p, "data/linked/sub/out.csv");
             // A failing ASSERT leaves only this lambda. The failure is recorded, but the loop
             // still goes on to run the row.
             ASSERT_TRUE(QDir().mkpath(outside));
             ASSERT_TRUE(QFile::link(outside, p.path("data/linked")));
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json: output.modelPointFile must be a path "
                          "inside the project folder.");
         }},
        {"source without location",
         [](const PipelineProject& p) { pipelineOverSource(p, R"j({"connector": "csv"})j"); },
         [](const PipelineProject&) { return fixed("Data source \"src\" has no location."); }},
        {"source file missing",
         [](const PipelineProject& p) {
             // None of the files the helper writes has this name.
             pipelineOverSource(p, R"j({"connector": "csv", "location": "data/none.csv"})j");
         },
         [](const PipelineProject& p) {
             return QStringLiteral("Data source \"src\": %1 does not exist.")
                 .arg(QDir::toNativeSeparators(p.path("data/none.csv")));
         }},
        // A FIFO, a device or a link to one would hold the run for ever, waiting or reading.
        {"source a FIFO",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "csv", "location": "data/pipe.csv"})j");
             // Mode 0600 lets the owner read it, so the refusal must come from the kind of file
             // and not from its permissions. Nothing opens the other end, so a plain blocking open
             // would not return.
             ASSERT_EQ(::mkfifo(QFile::encodeName(p.path("data/pipe.csv")).constData(), 0600), 0);
         },
         [](const PipelineProject& p) { return notPlain(p.path("data/pipe.csv")); }},
        {"source a device",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "csv", "location": "/dev/zero"})j");
         },
         [](const PipelineProject&) { return notPlain("/dev/zero"); }},
        {"source a link to a device",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "csv", "location": "data/zero.csv"})j");
             // The expected message names the link in the project, not the device it leads to.
             ASSERT_TRUE(QFile::link("/dev/zero", p.path("data/zero.csv")));
         },
         [](const PipelineProject& p) { return notPlain(p.path("data/zero.csv")); }},
        {"long delimiter",
         [](const PipelineProject& p) {
             // The data file exists and is readable, so the two-character delimiter is the only
             // fault.
             pipelineOverSource(p, R"j({"connector": "csv", "location": "data/in.csv",
                                       "options": {"delimiter": ";;"}})j");
         },
         [](const PipelineProject&) {
             return fixed("Data source \"src\": delimiter must be one character.");
         }},
        {"unreadable source data",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "json", "location": "data/bad.json"})j");
         },
         [](const PipelineProject&) {
             // Stops at the opening quote because the file's path and the parser's details follow.
             // The loop therefore checks this row by its start only.
             return fixed("Reading data source \"src\": DuckDB: Invalid Input Error: Malformed "
                          "JSON in file \"");
         }},
        {"unknown connector",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "CSV", "location": "data/in.csv"})j");
         },
         [](const PipelineProject&) {
             // Connector names are case-sensitive: "CSV" is refused although "csv" is in the list.
             // The message spells out the supported set, so adding a connector means changing this
             // text too.
             return fixed("Data source \"src\": connector \"CSV\" is not supported by pipelines "
                          "(csv, parquet, json, postgresql).");
         }},
        {"PostgreSQL without query",
         [](const PipelineProject& p) {
             pipelineOverSource(p, R"j({"connector": "postgresql", "location": "host=h"})j");
         },
         [](const PipelineProject&) {
             // The message must be about the missing query, not about a failed connection to host
             // "h".
             return fixed("Data source \"src\": a PostgreSQL source needs options.query.");
         }},
        {"PostgreSQL password in the project",
         [](const PipelineProject& p) {
             // The query is given, so the password in the location is the only reason left to
             // refuse the source.
             pipelineOverSource(p, R"j({"connector": "postgresql", "location": "host=h password=pw",
                                       "options": {"query": "SELECT 1"}})j");
         },
         [](const PipelineProject&) {
             return fixed("Data source \"src\" contains a password. Remove it and set "
                          "options.passwordEnv to the name of an environment variable instead.");
         }},
        {"PostgreSQL unreachable",
         [](const PipelineProject& p) {
             // Port 1 on the local machine normally has no listener, so the connection is refused
             // quickly. The timeout bounds the wait where it is not.
             pipelineOverSource(p, R"j({"connector": "postgresql",
                                       "location": "host=127.0.0.1 port=1 connect_timeout=5",
                                       "options": {"query": "SELECT 1"}})j");
         },
         [](const PipelineProject&) {
             // What follows the colon is the connection's own error text, which can differ between
             // machines, so only this start is compared.
             return fixed("Data source \"src\": PostgreSQL connection failed: ");
         }},
        {"unknown step type",
         [](const PipelineProject& p) { pipelineWithSteps(p, R"j([{"type": "Map"}])j"); },
         [](const PipelineProject&) {
             // Step types are case-sensitive as well, and steps are counted from 1 in messages.
             return fixed("data/pipelines/p.pipeline.json step 1 (Map): unknown step type (map, "
                          "derive, filter, validate, group, sql).");
         }},
        {"failing statement after a filter",
         [](const PipelineProject& p) {
             // The filter is valid, so the error must carry the number and type of the second
             // step, not of the first.
             pipelineWithSteps(p, R"j([{"type": "filter", "where": "AGE_AT_ENTRY > 18"},
                                     {"type": "derive", "columns": {"X": "nope"}}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 2 (derive): DuckDB: Binder Error: "
                          "Referenced column \"nope\" not found in FROM clause!");
         }},
        {"a step reading a file",
         [](const PipelineProject& p) {
             // The expression ends in a parenthesis followed by a quote, which would close a plain
             // raw string early. That is why the literals use the "j" delimiter.
             pipelineWithSteps(p, R"j([{"type": "map", "columns": {"X": "(SELECT count(*) FROM read_text('/etc/passwd'))"}}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 1 (map): DuckDB: Permission "
                          "Error: Cannot access file \"/etc/passwd\" - file system operations "
                          "are disabled by configuration");
         }},
        {"a step reading the source file again",
         [](const PipelineProject& p) {
             // A file named in FROM is refused even when it is one of the project's own. Steps get
             // their rows from "input".
             pipelineWithSteps(p, R"j([{"type": "sql", "sql": "SELECT * FROM 'data/policies.csv'"}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 1 (sql): DuckDB: Permission "
                          "Error: Cannot access file \"data/policies.csv\" - file system "
                          "operations are disabled by configuration");
         }},
        {"a step writing a file",
         [](const PipelineProject& p) {
             // The first statement would be accepted alone. The text is refused for holding two,
             // so the COPY does not get as far as running.
             pipelineWithSteps(p, R"j([{"type": "sql", "sql": "SELECT * FROM input; COPY s0 TO 'leak.csv'"}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 1 (sql): only one SQL statement "
                          "is allowed, found 2.");
         }},
        {"a step turning external access back on",
         [](const PipelineProject& p) {
             pipelineWithSteps(p, R"j([{"type": "sql", "sql": "SELECT * FROM input; SET enable_external_access = true"}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 1 (sql): only one SQL statement "
                          "is allowed, found 2.");
         }},
        {"a step that is a setting",
         [](const PipelineProject& p) {
             // A single statement, so the count does not stop it. SET alone is valid DuckDB SQL,
             // and a syntax error at that word shows that the step's text is placed where only a
             // query may stand.
             pipelineWithSteps(p, R"j([{"type": "sql", "sql": "SET lock_configuration = false"}])j");
         },
         [](const PipelineProject&) {
             return fixed("data/pipelines/p.pipeline.json step 1 (sql): DuckDB: Parser Error: "
                          "syntax error at or near \"SET\"");
         }},
    };
    for (const FailureCase& c : cases) {
        PipelineProject project;
        c.make(project);
        // Taken after make, so that the row's own files are part of the state to keep.
        const auto before = project.snapshot();
        const auto run = runPipeline(project.root(), "p");
        EXPECT_FALSE(run.ok()) << c.name;
        const QString expected = c.error(project);
        EXPECT_TRUE(run.error.startsWith(expected))
            << c.name << "\n  got: " << run.error.toStdString()
            << "\n  expected: " << expected.toStdString();
        // These rows are checked by the start of the message alone. "unreadable" and "unreachable"
        // end in text that is not fixed here, and the "not JSON" and "not an object" rows take
        // their expectation from the JSON reader.
        if (!QString(c.name).contains("unreadable") && !QString(c.name).contains("unreachable") &&
            !QString(c.name).startsWith("pipeline not") && !QString(c.name).startsWith("source not")) {
            // For the other rows the whole first line must match, so extra words after the
            // expected text fail too. Later lines are left out because DuckDB adds the offending
            // SQL below its message.
            EXPECT_EQ(run.error.section('\n', 0, 0), expected.section('\n', 0, 0)) << c.name;
        }
        EXPECT_EQ(project.snapshot(), before) << c.name;
    }
    // Reached once all rows have run. If the folder was never made, this does nothing.
    QDir(outside).removeRecursively();
}

// Steps that call a DuckDB function acting on the database itself, or running SQL text past the
// check, fail before any of their SQL runs; a table function that only yields rows still runs.
TEST(RunPipeline, RefusesFunctionsThatChangeSettingsOrRunSqlText) {
    // Kept outside the project, so a log written there would not show in the snapshots and needs
    // its own check below.
    QTemporaryDir logs;
    const QString logFile = logs.filePath("duckdb.log");
    struct Case {
        // Used as the value of a derived column, which is why each table function is wrapped in a
        // scalar subquery.
        QString expression;
        const char* function; // the function the failure names; null: the step runs
        const char* reason;
    };
    const char* settings = "it changes the database's settings or state";
    // The same function appears bare, with a schema in front, and in quoted capitals, and the
    // failure names it in lower case without the schema. When SQL is passed as text, the outer
    // function is named: query('SELECT * FROM enable_logging()') is refused for "query".
    const Case cases[] = {
        {QStringLiteral("(SELECT count(*) FROM enable_logging(storage = 'file', storage_path = %1))")
             .arg("'" + logFile + "'"),
         "enable_logging", settings},
        {"(SELECT count(*) FROM enable_logging())", "enable_logging", settings},
        {"(SELECT count(*) FROM system.main.enable_logging(level = 'trace'))", "enable_logging",
         settings},
        {"(SELECT count(*) FROM \"DISABLE_LOGGING\"())", "disable_logging", settings},
        {"(SELECT count(*) FROM truncate_duckdb_logs())", "truncate_duckdb_logs", settings},
        {"(SELECT count(*) FROM query('SELECT * FROM enable_logging()'))", "query",
         "it runs SQL given to it as text"},
        {"(SELECT count(*) FROM json_execute_serialized_sql(json_serialize_sql('SELECT 1')))",
         "json_execute_serialized_sql", "it runs SQL given to it as text"},
        {"(SELECT count(*) FROM range(3))", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        const QJsonObject step{{"type", "derive"}, {"columns", QJsonObject{{"LOGGED", c.expression}}}};
        standardSource(project);
        project.writePipeline("p", PipelineProject::pipeline("src", QJsonArray{step}));
        const auto before = project.snapshot();
        const auto run = runPipeline(project.root(), "p");
        // A run that succeeds writes its output into the project, so the checks below, which
        // expect nothing to change, must be skipped for it.
        if (!c.function) {
            EXPECT_TRUE(run.ok()) << run.error.toStdString();
            continue;
        }
        EXPECT_EQ(run.error, QStringLiteral("data/pipelines/p.pipeline.json step 1 (derive): the "
                                            "DuckDB function %1 is not allowed in a pipeline "
                                            "step: %2.")
                                 .arg(c.function, c.reason))
            << c.expression.toStdString();
        EXPECT_EQ(project.snapshot(), before) << c.expression.toStdString();
        // Runs keep their folders under "results", so its absence shows that a refused run left
        // none behind.
        EXPECT_FALSE(QFileInfo::exists(project.path("results"))) << c.expression.toStdString();
        EXPECT_FALSE(QFileInfo::exists(logFile));
    }
}

// The limit is on the whole process: one list far beyond it, and one that grows a block at a
// time until it reaches it, both end in DuckDB's own error and the process stays within it.
TEST(RunPipeline, StepsBeyondTheMemoryLimitFailWithinIt) {
    // Skipping returns from the test, so the peak size at the end is not judged against a limit
    // that was not set.
    if (!kRunnerAddressSpaceLimited)
        GTEST_SKIP() << "a sanitized runner has no address-space limit: it is ended at its "
                        "resident-memory limit, and its steps would take many GB on the way";
    // At 8 bytes a number, the first query needs about 16 GB for one list, and the second grows a
    // list towards 8 GB. Both are well beyond 4 GB, but one asks for it at once and the other
    // reaches the limit step by step.
    const char* queries[] = {
        "SELECT len(range(2000000000)) AS N FROM input",
        "SELECT len(list(i)) AS N FROM range(1000000000) t(i)",
    };
    for (const char* query : queries) {
        PipelineProject project;
        standardSource(project);
        project.writePipeline(
            "p", PipelineProject::pipeline("src", QJsonArray{QJsonObject{{"type", "sql"},
                                                                         {"sql", query}}}));
        const auto before = project.snapshot();
        const auto run = runPipeline(project.root(), "p");
        // Only the start and the end are compared, because DuckDB's own wording about sizes stands
        // between them.
        EXPECT_TRUE(run.error.startsWith("data/pipelines/p.pipeline.json step 1 (sql): DuckDB: "
                                         "Out of Memory Error: "))
            << query << "\n  got: " << run.error.toStdString();
        EXPECT_TRUE(run.error.endsWith(" The pipeline ran out of memory (limit 4 GB)."))
            << query << "\n  got: " << run.error.toStdString();
        EXPECT_EQ(project.snapshot(), before) << query;
    }
    // The largest resident size of any process this program started and waited for.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    // Linux gives ru_maxrss in kilobytes, so dividing by 1024 twice yields GiB: 4194304 becomes
    // 4.0.
    const double peakGiB = double(children.ru_maxrss) / (1024.0 * 1024.0);
    // A peak of zero would pass the upper bound without showing anything.
    EXPECT_GT(peakGiB, 0.0) << "the runs' processes were not measured";
    // Leaves a tenth above the limit, so up to 4.4 GiB passes.
    EXPECT_LT(peakGiB, 4.0 * 1.1);
}

// The runner killed, or stopped so that it falls silent, while a step runs.
TEST(RunPipeline, AProcessThatDiesOrFallsSilentFailsTheRunAndWritesNothing) {
    struct Case {
        const char* hook; // signal and milliseconds
        const char* error;
    };
    // Signal 9 ends the process, and its exit reveals that at once. Signal 19, SIGSTOP on Linux,
    // only pauses it: the process still exists, and nothing but its silence gives it away. The
    // second case therefore takes at least 30 seconds.
    const Case cases[] = {
        {"9 500", "The pipeline's process was ended by signal 9 (Killed); nothing was written."},
        {"19 500", "The pipeline's process stopped answering for 30 seconds and was ended; "
                   "nothing was written."},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        // A step that would run for hours: the signal always comes while it runs, however fast the
        // machine.
        pipelineWithSteps(project, R"j([{"type": "sql", "sql": "SELECT * FROM input WHERE (SELECT sum(hash(i)) FROM range(1000000000000) t(i)) IS NOT NULL"}])j");
        const auto before = project.snapshot();
        // Set in this process's environment, from which the processes it starts inherit.
        qputenv("KIVO_TEST_PIPELINE_RUNNER_RAISE", c.hook);
        const auto run = runPipeline(project.root(), "p");
        // Cleared before the checks, so that later runs in this program are not signalled as well.
        qunsetenv("KIVO_TEST_PIPELINE_RUNNER_RAISE");
        EXPECT_EQ(run.error, c.error) << c.hook;
        EXPECT_EQ(project.snapshot(), before) << c.hook;
    }
}

TEST(RunPipeline, RunsTheFirstPipelineOfItsNameInIndexOrder) {
    PipelineProject project;
    project.writeSource("src", project.csvSource("policies.csv"));
    // Complete and runnable. If this pipeline were picked, the run would not give the error
    // expected below.
    QJsonObject second = PipelineProject::pipeline("src", {});
    second["output"] = QJsonObject{{"modelPointFile", "data/second.csv"}};
    project.writePipeline("p", second);
    // "data/Alpha" sorts before "data/pipelines" when case is ignored.
    project.writeFile("data/Alpha/p.pipeline.json",
                      QJsonDocument(PipelineProject::pipeline("other", {})).toJson());
    // Source "other" is never written, so the failure itself tells which of the two files was
    // chosen, and its path confirms it.
    EXPECT_EQ(runPipeline(project.root(), "p").error,
              "data/Alpha/p.pipeline.json: data source \"other\" was not found.");
    // Pipeline names are matched with case, although the order of folders ignores it.
    EXPECT_EQ(runPipeline(project.root(), "P").error, "Pipeline \"P\" was not found.");
}

} // namespace
