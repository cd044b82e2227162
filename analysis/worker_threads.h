#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kivo::analysis {

// Runs work(0) to work(workers - 1) at once, work(0) on the calling thread and the others on
// threads kept from call to call, and returns once every one has returned. Starting and ending a
// thread costs about as much as a few pairs (it changes the address space, which every core
// running the program must then see), and a program runs many ranges and assemblies. `work`
// must not throw. A worker whose thread cannot start is left out: its share must be taken by the
// others, as when workers fetch their work from a shared counter.
void runOnWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work);

// The workers for `tasks` tasks under a study's thread setting: 0 leaves the count to the
// machine, a negative setting runs a single worker; never more workers than tasks, and at least
// one.
std::size_t workerCount(int threads, std::int64_t tasks);

// The most trials of one piece of a range's work when its `rangeTrials` trials run on `workers`
// workers: a pair of more trials is cut into slices of about this many, so that every worker finds
// several pieces and none waits long at the end. A lone worker takes every pair whole.
std::int64_t pieceTrials(std::int64_t rangeTrials, std::size_t workers);

} // namespace kivo::analysis
