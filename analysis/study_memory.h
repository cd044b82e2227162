#pragma once

#include "analysis/study_inputs.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kivo::analysis {

// The memory, in bytes, that each process of a study holds at its peak, from the study's shape
// alone (scenarios' trials and years, the batch keys the pairs meet, the workers): the program,
// the inputs' returns, the exact batch sums it keeps, and beside them the largest of what it
// holds for a while. None allocates anything the size of the study, so each can judge a study
// too large to run, also before its returns are drawn.

// What a program running a study holds whatever the study: its code, the toolkit and the
// embedded database. The rest of each figure is the study's own.
inline constexpr std::uint64_t kStudyProgramBytes = 200ull << 20;

// The bytes of a large result's frame that a worker hands its connection at a time, the next
// once they have left: what the connection holds of a result beside the frame itself.
inline constexpr std::uint64_t kResultSendWindow = 4ull << 20;

// The bytes of a frame the studio's link to a worker takes from the network at a time while it
// waits: a frame larger than this is a large result, read by one link at a time and added before
// the next is read, the others left in the network and their workers meanwhile. A link that
// waits holds about twice this: what it read, and what its socket took beside.
inline constexpr std::uint64_t kResultReadWindow = 1ull << 20;

// How a worker sends a task's result: as the bytes of its chunk files, read from them once its
// sums are let go of, or as a message written from its sums while it holds them.
enum class ResultForm { ChunkFiles, Message };

// A worker computing pairs [first, end) on its threads and sending their result in `form`: the
// sums of the keys its pairs add to and the larger of the pairs in hand and the writing of the
// files, or what the sending holds: the files alone, or the message beside the sums.
std::uint64_t studyMemoryNeed(const StudyInputs& inputs, std::int64_t first, std::int64_t end,
                              ResultForm form = ResultForm::ChunkFiles);

// The studio computing every pair on its own threads, writing them as one chunk and assembling
// the result: a worker's need for all pairs without the sending, or the bands drawn from the
// largest block if more.
std::uint64_t localRunMemoryNeed(const StudyInputs& inputs);

// The studio leading a grid run of `workers` workers whose tasks are ranges of `taskPairs` pairs:
// the running total of every key's sums, the result of the largest task read back beside it, and
// the part of a result each other worker's link took in before it waited its turn. Results that
// wait for the ranges before them wait in the run's chunk files when it `keepsChunks`, else one
// of them in memory. The workers' threads play no part.
std::uint64_t gridControllerMemoryNeed(const StudyInputs& inputs, std::int64_t taskPairs,
                                       std::int64_t workers, bool keepsChunks);

// The bytes of the two chunk files of pairs [first, end), or of a message carrying their result,
// at worst: however badly their cells compress, they take no more.
std::uint64_t chunkFileBytes(const StudyInputs& inputs, std::int64_t first, std::int64_t end);

// The memory this process may count on holding, in bytes, while it runs `threads` threads for a
// study at most (0: one per core): the smallest of the machine's physical memory, the memory limit
// of its control group (version 2 or 1) and the room its address-space limit leaves; 0 when none
// is known.
std::uint64_t machineMemory(unsigned threads);

// What a process maps without holding it, beside what a study holds.
struct MappedBeside {
    std::uint64_t idle = 0; // before any study ran: its libraries' pages not read and the like
    std::uint64_t now = 0;  // now, which counts where more
    // Threads that may run at once, each mapping its stack and an allocator arena, those of the
    // study and a few of the process's own; once made, an arena stays, so that it is among `now`.
    std::uint64_t threads = 0;
    std::uint64_t stackBytes = 0;
};

// The room an address-space limit of `limit` bytes leaves for what a study holds: a process maps
// what it holds and, beside it, what it maps idle and its threads' stacks and arenas, or what it
// maps now where more. The same before a study and after any of its tasks. 0 without a limit; at
// least 1 with one.
std::uint64_t addressSpaceRoom(std::uint64_t limit, const MappedBeside& beside);

// The memory limit of the control group that `selfCgroup` (the text of /proc/self/cgroup) names,
// under the control groups' file system mounted at `cgroupRoot`: the smallest limit of that group
// and of those above it, version 2 first, then version 1; 0 when there is none.
std::uint64_t cgroupMemoryLimit(const QString& cgroupRoot, const QByteArray& selfCgroup);

// Empty when `needBytes` fit in `machineBytes` (or when that is 0, unknown); otherwise the text
// that refuses the run, naming both figures.
QString studyMemoryRefusal(std::uint64_t needBytes, std::uint64_t machineBytes);

} // namespace kivo::analysis
