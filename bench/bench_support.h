// What the benchmarks share: recordings of real sessions, and the ratio table printed after a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_wire.h"

// Under `valgrind --tool=callgrind --collect-atstart=no`, only the work between two toggles is
// counted (a view, a stop's work), so the instructions per iteration repeat to the instruction;
// outside valgrind a toggle costs a few instructions.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define RIMU_BENCH_COUNTED_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define RIMU_BENCH_COUNTED_TOGGLE() ((void)0)
#endif

namespace bench {

// Records whole sessions against `targetName` through the plugin linked into this process
// (the simulated host in-process), one after another on the same plugin, into `path`: at
// least minSessions of them, and more until the file has at least minLines lines. Every
// nestEvery-th plugin request gets nested host requests (0: none). Only the first recording
// a process makes can be played back by a fresh plugin: the plugin's request ids go on.
// False with *error when the plugin misbehaved or the file could not be written.
bool RecordSessions(const char *targetName, int minSessions, int64_t minLines, int nestEvery,
                    const std::string &path, std::string *error);

// A folder for the files the benchmarks make; created on first use.
std::string WorkDir();

// A measured benchmark compared with its baseline from the same run.
struct Comparison {
    const char *figure;   // the measured benchmark's name
    const char *baseline; // the baseline benchmark's name
    const char *what;     // one line for the table
    double target;        // figure / baseline must stay at or below this; 0 for none
};

// A counter of a benchmark that must stay at or below a fixed limit, or is shown beside one.
struct Limit {
    const char *benchmark;
    const char *counter;
    const char *what;
    double limit;     // negative: no limit, the figure is shown for comparison
    double scale;     // the counter is divided by this for the table
    const char *unit; // of the scaled figure
};

// Runs the benchmarks selected on the command line like BENCHMARK_MAIN does, then prints one
// row per comparison whose two benchmarks both ran (figure, baseline, ratio, target, met) and
// one per limit whose benchmark ran. Returns the process exit code.
int RunWithRatios(int argc, char **argv, const Comparison *comparisons, size_t count,
                  const Limit *limits = nullptr, size_t limitCount = 0);

} // namespace bench
