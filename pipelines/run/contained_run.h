#pragma once

#include "core/directory_handle.h"
#include "core/outcome.h"
#include "pipelines/pipeline_report.h"
#include "pipelines/run/runner_watch.h"

#include <QString>

// AddressSanitizer reserves terabytes of address space for its shadow memory as a program
// starts, so a sanitized runner cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_ADDRESS_SANITIZER 1
#endif
#endif

namespace kivo::storage {

// Whether the runner is held by an address-space limit. A sanitized runner is held by its
// resident memory instead, and an allocation beyond the limit ends it rather than failing.
#ifdef KIVO_ADDRESS_SANITIZER
inline constexpr bool kRunnerAddressSpaceLimited = false;
#else
inline constexpr bool kRunnerAddressSpaceLimited = true;
#endif

// The pipeline runner program: the file named by KIVO_PIPELINE_RUNNER when it is set, else
// kivo-pipeline-runner beside the running program (when there is an application object), else
// the one of this build. Empty when none exists.
QString pipelineRunnerPath();

// stagePipelineRun in a process of its own: the runner, started with the three arguments and
// `staging` as its working folder in a process group of its own (signals meant for the caller's
// terminal or shell do not reach it), its address space limited to pipelineAddressSpace() and
// killed when the calling thread ends. A process that ends by a signal or with a failure exit code,
// leaves no believable answer or is ended by `watch` fails the run with a text that names what
// happened. Its output is read a little at a time and its answer only up to a bound. However the
// run ends, whatever is left in the runner's group is ended with it.
Outcome<PipelineReport> stageInRunner(const QString& projectRoot, const QString& pipelineName,
                                      const io::DirectoryHandle& staging, const RunnerWatch& watch);

} // namespace kivo::storage
