#pragma once

// What runPipeline and kivo-pipeline-runner agree on. The runner is started as
//   kivo-pipeline-runner <project root> <pipeline name> <staging folder>
// with the staging folder as its working folder (the argument only names it in messages), so
// that it writes into the folder the caller made even when something else takes its name;
// it prints a heartbeat byte on its standard output every kHeartbeatMs while it lives, writes
// its staged run's report, {"ok": true, "report": {...}}, or the run's failure,
// {"ok": false, "error": text}, as JSON to kAnswerFile in the staging folder and exits with 0;
// any other end is abnormal.
namespace kivo::storage::runner {

inline constexpr const char* kProgramName = "kivo-pipeline-runner";
inline constexpr const char* kAnswerFile = "answer.json";
inline constexpr int kHeartbeatMs = 1000;

// Exit codes besides 0: the command line or the answer file failed; memory ran out outside
// DuckDB's own accounting (an allocation failure nobody caught).
inline constexpr int kExitFailed = 2;
inline constexpr int kExitOutOfMemory = 3;

// Test hook: "<signal> <milliseconds>" makes the runner raise that signal (SIGKILL to die,
// SIGSTOP to fall silent) that long after it starts.
inline constexpr const char* kTestRaiseVariable = "KIVO_TEST_PIPELINE_RUNNER_RAISE";

} // namespace kivo::storage::runner
