// The kernel view of a real program through QEMU's stub (what rimu-view does), against reading
// once every memory line that view touches, the access layer's cost per read, and the GDB
// bridge's time for the same view, spawned in the same run.
#include "bench/bench_support.h"
#include "bench/bench_live_target.h"
#include "host/access/remote_access.h"
#include "host/elf/call_stack.h"
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "host/view/object_types.h"
#include "host/session/session.h"
#include "host/view/wait_graph.h"
#include "host/real/real_inferior.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both sides of the comparison stop here: LiveStop::open runs its own kernel to this symbol, and
// BM_BridgeView hands it to the GDB script as the breakpoint. It goes unquoted into a shell
// command there, so it has to stay a plain identifier.
constexpr char kStopSymbol[] = "rimu_stop_task_level";
// The plugin asks for the newest frame and the one further out, as rimu-view's target does.
constexpr size_t kFramesAsked = 2;
// The start of the test kernel's RAM, where the raw reads go.
constexpr uint64_t kRamStart = 0x20000000;

using bench_live::LineRecorder;
using bench_live::LineRun;

// The lines one view read, in runs.
struct ViewLines {
    // BM_ViewLines replays these with one client read per run, so the number of runs is its
    // stub_reads counter.
    std::vector<LineRun> runs;
    // Single lines before they are joined into runs: three adjacent lines count as 3 here but make
    // one entry in runs.
    size_t count = 0;
};

// One test kernel stopped at the task-level stop under its own QEMU, with the plugin linked in
// hosted on it, and the lines one whole view reads, without and with every register.
struct LiveStop {
    // The order of these three members matters. The engine holds a pointer to the target inside
    // real, and the link holds a pointer to the engine; members are destroyed in reverse order, so
    // the link goes first and neither pointer outlives what it points to.
    rimuhost::RealInferior real;
    std::unique_ptr<rimuhost::ServiceEngine> engine;
    std::unique_ptr<rimuhost::InProcessLink> link;
    // Index 0 is the view without every register, index 1 the view with them. Both are filled once
    // by open() and then only read by BM_ViewLines.
    ViewLines lines[2]; // [allRegisters]
    // Empty means the stop can be used. Neither open() nor view() clears it, so one failed view
    // makes Usable skip the later benchmarks of the same build as well.
    std::string error;  // why the stop could not be made

    // Dereferences without a check, so it is for use once open() has connected to the stub.
    rimuhost::RemoteAccess &remote() { return *real.remote(); }

    // The unwinder reads through `through` (the recorder, or the stub's access as rimu-view's
    // target has it).
    void unwindThrough(rimuhost::MachineAccess *through) {
        // The lambda keeps both this and through. The LiveStop must therefore stay at its address,
        // which the unique_ptr in Stop() ensures, and a recorder passed as through must be
        // replaced before it goes out of scope. With a null through, the unwinder reads through
        // whatever access it is called with.
        real.access()->setUnwinder([this, through](rimuhost::MachineAccess &cpu) {
            return real.unwinder().unwind(real.target(), through ? *through : cpu, kFramesAsked);
        });
    }

    // One session as rimu-view runs it (with the plugin's stop cache when asked); false with
    // error when the plugin misbehaved.
    bool view(bool allRegisters, rimuhost::SessionReport *report, bool stopCache = false) {
        // Each view starts with an empty cache, as after a real stop. Without this, the second
        // iteration of BM_View would find its memory in the cache and no longer measure the
        // traffic to the stub.
        remote().invalidate();
        rimuhost::SessionOptions options;
        options.pluginPath = "rimu-view";
        options.allRegisters = allRegisters;
        options.stopCache = stopCache;
        if (!rimuhost::runSession(*link, real.target(), options, report)) {
            error = "the plugin misbehaved: " + link->misbehaviour();
            return false;
        }
        // A refusal is a separate case from misbehaviour: runSession can succeed while the plugin
        // declined the target. Timing such a session would pass off a refused start as a view.
        if (report->targetInitStatus != 0) {
            error = "TargetInit refused at " + std::string(kStopSymbol);
            return false;
        }
        return true;
    }

    // Builds the chain from the outside in: QEMU and its stub, the kernel run to the stop, the
    // engine on that target, then the link with the plugin. Any failing step returns false with
    // the reason in error; the members made later may then still be null, which is why the
    // benchmarks ask Usable first.
    bool open(const std::string &build) {
        rimuhost::RealInferiorSource source;
        source.elfPath = bench_live::elfPath(build);
        source.remote = "| " + bench_live::qemuCommand(source.elfPath);
        if (!real.open(source, &error) || !real.runTo(kStopSymbol, 30000, &error)) {
            return false;
        }
        engine = std::make_unique<rimuhost::ServiceEngine>(&real.target());
        link = std::make_unique<rimuhost::InProcessLink>(engine.get(),
                                                         rimuhost::linkedPluginEntries());
        link->activate();
        // These two views run before any timing and go through the activated link. If the first
        // fails the second is not tried, so error keeps the first reason.
        return recordLines(false) && recordLines(true);
    }

    // Learns what a view touches by running one with a LineRecorder in the path. There are two
    // ways to memory, the target's own access and the unwinder's, and both have to go through the
    // recorder; otherwise the lines read for unwinding would be absent from the baseline.
    bool recordLines(bool allRegisters) {
        LineRecorder recorder(*real.access());
        real.target().setAccess(&recorder);
        unwindThrough(&recorder);
        rimuhost::SessionReport report;
        bool viewed = view(allRegisters, &report);
        // Both paths are put back before viewed is looked at, so a failed view restores them too.
        // The recorder is a local, and the target and unwinder would otherwise be left pointing at
        // a destroyed object.
        real.target().setAccess(real.access());
        unwindThrough(nullptr);
        ViewLines &kept = lines[allRegisters ? 1 : 0];
        // Stored even when the view failed. A partial set is not measured, because error is then
        // set and Usable turns the benchmark away.
        kept.count = recorder.lines.size();
        kept.runs = recorder.runs();
        return viewed;
    }
};

// Each build's stop is made once, on first use, and kept for the whole run.
LiveStop &Stop(const std::string &build) {
    // The benchmarks call Stop() before their timing loop, so starting QEMU and recording the
    // lines is not timed. A build that no selected benchmark asks for is never started.
    static std::map<std::string, std::unique_ptr<LiveStop>> stops;
    std::unique_ptr<LiveStop> &stop = stops[build];
    if (!stop) {
        stop = std::make_unique<LiveStop>();
        // The result can be dropped because error carries the reason. A stop that failed stays in
        // the map as well, so open() is not tried again for each benchmark of that build.
        stop->open(build);
    }
    return *stop;
}

// SkipWithError marks the run as failed but does not leave the calling function. The caller has to
// return on false, before it touches a link or client that open() may not have made.
bool Usable(benchmark::State &state, LiveStop &stop) {
    if (!stop.error.empty()) {
        state.SkipWithError(stop.error.c_str());
        return false;
    }
    return true;
}

// Times whole sessions and derives the memory traffic per view from the access layer's running
// totals, so the table shows how much of a view's time can come from the stub.
void BM_View(benchmark::State &state, const char *build, bool allRegisters, bool stopCache) {
    LiveStop &stop = Stop(build);
    if (!Usable(state, stop)) {
        return;
    }
    // This has to be a copy: the totals go on growing through the recordings and earlier
    // benchmarks, and only the difference belongs to this run. Totals of 900 before and 1500 after
    // three iterations give 200 per view.
    rimuhost::RemoteAccessStats before = stop.remote().stats();
    for (auto _ : state) {
        rimuhost::SessionReport report;
        RIMU_BENCH_COUNTED_TOGGLE();
        bool viewed = stop.view(allRegisters, &report, stopCache);
        // The second toggle comes before the result is checked, so that the early return on
        // failure cannot leave counting switched on. Making and destroying the report also fall
        // outside the counted part.
        RIMU_BENCH_COUNTED_TOGGLE();
        if (!viewed) {
            state.SkipWithError(stop.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(report.tables.size());
    }
    const rimuhost::RemoteAccessStats &after = stop.remote().stats();
    double iterations = static_cast<double>(state.iterations());
    state.counters["reads"] =
        static_cast<double>(after.memoryReads - before.memoryReads) / iterations;
    state.counters["stub_reads"] =
        static_cast<double>(after.fetchRuns - before.fetchRuns) / iterations;
    state.counters["lines"] =
        static_cast<double>(after.lineFetches - before.lineFetches) / iterations;
}

// What the wait-for graph adds to a view, at most: the findings the kernel checks add, and the
// graph built again and written as the JSON view's "waits" (the largest of its forms; rimu-view
// --waits prints one form), over the tables of one view.
void graphOfView(const rimuhost::SessionReport &view) {
    benchmark::DoNotOptimize(rimuhost::buildWaitGraph(view).findings.size()); // the checks'
    std::string out =
        rimuhost::dumpCompact(rimuhost::waitGraphJson(rimuhost::buildWaitGraph(view)));
    benchmark::DoNotOptimize(out.size());
}

// The view is made once, outside the timing. The loop works on the finished report alone, so its
// time holds no traffic to the target and can be set against BM_View as the graph's added share.
void BM_WaitGraph(benchmark::State &state, const char *build) {
    LiveStop &stop = Stop(build);
    if (!Usable(state, stop)) {
        return;
    }
    rimuhost::SessionReport view;
    if (!stop.view(false, &view)) {
        state.SkipWithError(stop.error.c_str());
        return;
    }
    for (auto _ : state) {
        graphOfView(view);
    }
}

// The most a 64-task view can give the graph: every task but the last pended on a mutex the
// next one owns (a chain of 63 waits through 63 mutexes), in the tables of the build's view.
void BM_WaitGraphChain64(benchmark::State &state, const char *build) {
    LiveStop &stop = Stop(build);
    if (!Usable(state, stop)) {
        return;
    }
    rimuhost::SessionReport view;
    if (!stop.view(false, &view)) {
        state.SkipWithError(stop.error.c_str());
        return;
    }
    rimuhost::ObjectTable *tasks = nullptr;
    rimuhost::ObjectTable *mutexes = nullptr;
    for (rimuhost::ObjectTable &t : view.tables) {
        // Tables without a type are passed over, as the column lookup below needs one. If several
        // tables match, the last one wins. The pointers lead into view.tables, which must not grow
        // or shrink from here on.
        tasks = t.type != nullptr && rimuhost::isTaskType(t.typeId) ? &t : tasks;
        mutexes = t.type != nullptr && rimuhost::isMutexType(t.typeId) ? &t : mutexes;
    }
    // The first mutex row serves as the template for the made-up ones, so a view without any mutex
    // cannot be used.
    if (tasks == nullptr || mutexes == nullptr || mutexes->rows.empty()) {
        state.SkipWithError("the view has no tasks or no mutexes");
        return;
    }
    // Finds a column by key, so the rewriting does not depend on the column order. An unknown key
    // gives 0, the column used below for ids, so the keys asked for have to exist in the table.
    auto column = [](const rimuhost::ObjectTable &t, const char *key) {
        for (size_t c = 0; c < t.type->columnCount; ++c) {
            if (std::string(t.type->columns[c].key) == key) {
                return c;
            }
        }
        return size_t{0};
    };
    // Copied before the rows are cleared. The copy keeps the full number of cells and plausible
    // values in the columns that the loop does not set.
    std::vector<std::string> mutexRow = mutexes->rows[0];
    mutexes->rows.clear();
    // The statuses belong to the cells as the plugin delivered them and would not match the
    // rewritten rows.
    mutexes->cellStatus.clear();
    tasks->cellStatus.clear();
    char id[24];
    for (size_t i = 0; i < tasks->rows.size(); ++i) {
        std::vector<std::string> &task = tasks->rows[i];
        // The last task owns the mutex before it but waits for nothing, so the chain ends here
        // instead of closing into a cycle. Leaving the loop here also keeps rows[i + 1] below
        // within the table.
        if (i + 1 == tasks->rows.size()) {
            task[column(*tasks, "status")] = "Ready";
            task[column(*tasks, "pended_on")].clear();
            break;
        }
        // Ids are 0x20 apart so that they are distinct. With 64 tasks, i runs from 0 to 62 for the
        // mutexes: m0 is 0x30000000, m2 is 0x30000040 and m62 is 0x300007c0, which makes 63 waits.
        std::snprintf(id, sizeof id, "0x%08zx", 0x30000000 + i * 0x20);
        task[column(*tasks, "status")] = "Pended (mutex)";
        // The id in this text has to equal the first cell of the mutex row below, since that is
        // what ties the waiting task to its mutex. For i = 2 the cell reads "0x30000040 (m2)".
        task[column(*tasks, "pended_on")] = std::string(id) + " (m" + std::to_string(i) + ")";
        mutexRow[0] = id;
        mutexRow[column(*mutexes, "name")] = "m" + std::to_string(i);
        mutexRow[column(*mutexes, "waiters")] = "1";
        // The owner is given by the next task's id cell. Task 0 thus waits for task 1, task 1 for
        // task 2, and so on to the last.
        mutexRow[column(*mutexes, "owner")] = tasks->rows[i + 1][0];
        mutexes->rows.push_back(mutexRow);
    }
    for (auto _ : state) {
        graphOfView(view);
    }
    // Shows how long the chain really was: one wait fewer than this number.
    state.counters["tasks"] = static_cast<double>(tasks->rows.size());
}

// Every line the view touched, each run of adjacent lines in one read.
void BM_ViewLines(benchmark::State &state, const char *build, bool allRegisters) {
    LiveStop &stop = Stop(build);
    if (!Usable(state, stop)) {
        return;
    }
    const ViewLines &lines = stop.lines[allRegisters ? 1 : 0];
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const LineRun &run : lines.runs) {
            // The buffer keeps its capacity between runs and iterations, so after the first pass
            // the loop does not allocate and the time is that of the reads.
            bytes.resize(run.bytes);
            // Goes straight to the client, past RemoteAccess and its cache. That makes this the
            // baseline: the same memory as the view, without the plugin, the session or repeated
            // requests.
            if (!stop.real.client().readMemory(run.address, run.bytes, bytes.data())) {
                state.SkipWithError(stop.real.client().error().c_str());
                return;
            }
        }
    }
    // Not divided by the iterations as in BM_View, because these are already the fixed amounts of
    // one pass.
    state.counters["lines"] = static_cast<double>(lines.count);
    state.counters["stub_reads"] = static_cast<double>(lines.runs.size());
}

// One "m" of state.range(0) bytes, straight through the client.
void BM_RawRead(benchmark::State &state) {
    LiveStop &stop = Stop("rimu_l64_owner");
    if (!Usable(state, stop)) {
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The address, the sizes and the stopped kernel are the same as in BM_AccessRead, so the
        // ratio of the two shows what the access layer adds.
        if (!stop.real.client().readMemory(kRamStart, bytes.size(), bytes.data())) {
            state.SkipWithError(stop.real.client().error().c_str());
            return;
        }
    }
}

// The same read through RemoteAccess with its cache cleared: whole lines, and the cache's work.
void BM_AccessRead(benchmark::State &state) {
    LiveStop &stop = Stop("rimu_l64_owner");
    if (!Usable(state, stop)) {
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Clearing is inside the timed loop and part of the figure. Without it, iterations after
        // the first could be answered from the cache without asking the stub.
        stop.remote().invalidate();
        if (!stop.remote().readMemory(kRamStart, bytes.size(), bytes.data())) {
            state.SkipWithError("RemoteAccess cannot read the test kernel's RAM");
            return;
        }
    }
}

// GDB's side of the bridge's view: stopped at the stop point, one untimed view learns the
// layouts and the tasks; then each timed view forgets the memory (as after a stop) and runs
// rimu objects and rimu current (every object table, tasks included, and the running task),
// with rimu regs of every task when asked, timed inside GDB. Prints the median seconds.
const char kBridgeScript[] = R"(import json, os, statistics, sys, time
import gdb
gdb.execute("source %s" % os.path.join(os.environ["RIMU_SOURCE_DIR"], "gdb", "rimu.py"))
from rimu_bridge import commands
gdb.execute("break %s" % os.environ["RIMU_BENCH_STOP"], to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("set rimu hosting %s" % os.environ["RIMU_BENCH_HOSTING"])
registers = os.environ["RIMU_BENCH_REGISTERS"] == "1"
document = json.loads(gdb.execute("rimu tasks --json", to_string=True).strip().splitlines()[-1])
ids = [row["id"] for row in document["objects"]["tasks"]["rows"]]
def view():
    commands.BRIDGE.target.forget_memory()
    started = time.perf_counter()
    gdb.execute("rimu objects", to_string=True)
    gdb.execute("rimu current", to_string=True)
    if registers:
        for task in ids:
            gdb.execute("rimu regs %s" % task, to_string=True)
    return time.perf_counter() - started
seconds = statistics.median(view() for _ in range(int(os.environ["RIMU_BENCH_VIEWS"])))
with open(os.environ["RIMU_BENCH_OUT"], "w") as out:
    out.write("%.9f\n" % seconds)
commands.BRIDGE.end_session()
gdb.execute("kill", to_string=True)
gdb.execute("quit 0")
)";

// Reaches the script through RIMU_BENCH_VIEWS. With three views the median is the middle one, so a
// single slow view does not set the result: 0.30, 0.25 and 0.90 seconds give 0.30.
constexpr int kBridgeViewsPerRun = 3;
constexpr int kBridgeTimeLimitSeconds = 120;

// Each iteration one gdb-multiarch with the bridge under its own QEMU; the time is the median
// of its views, measured inside GDB.
void BM_BridgeView(benchmark::State &state, const char *build, const char *hosting,
                   bool allRegisters) {
    std::string dir = bench::WorkDir();
    // The bridge benchmarks share these three paths, so they have to run one after another, and
    // the log holds the output of the latest run.
    std::string script = dir + "/bench_view_bridge.py";
    std::string out = dir + "/bench_view_bridge.txt";
    std::string log = dir + "/bench_view_bridge.log";
    std::string failed =
        "gdb-multiarch with the bridge did not finish its views (its output: " + log + ")";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // script is complete on disk before GDB reads it.
    std::ofstream(script) << kBridgeScript;
    // The assignments in front of sh apply to this one command and leave the benchmark's own
    // environment alone. Paths stand in single quotes, so they may contain spaces but no single
    // quote. The output goes to the log, which keeps GDB's text out of the result table.
    std::string command = "RIMU_SOURCE_DIR='" RIMU_SOURCE_DIR "' RIMU_OSA_PLUGIN='" RIMU_OSA_EXE
                          "' RIMU_OSA_LIBRARY='" RIMU_OSA_LIBRARY "' RIMU_BENCH_STOP=" +
                          std::string(kStopSymbol) + " RIMU_BENCH_HOSTING=" + hosting +
                          " RIMU_BENCH_REGISTERS=" + (allRegisters ? "1" : "0") +
                          " RIMU_BENCH_VIEWS=" + std::to_string(kBridgeViewsPerRun) +
                          " RIMU_BENCH_OUT='" + out +
                          "' sh '" RIMU_SOURCE_DIR "/gdb/tests/run_gdb.sh' " +
                          std::to_string(kBridgeTimeLimitSeconds) + " '" + bench_live::elfPath(build) + "' '" +
                          script + "' >'" + log + "' 2>&1";
    for (auto _ : state) {
        // Removes the result of the previous iteration or benchmark; if GDB ended without writing
        // one, the old number would otherwise be taken for this run's.
        std::remove(out.c_str());
        int status = std::system(command.c_str());
        double seconds = 0;
        // If the file is missing or holds no number, seconds stays 0 and the check below rejects
        // the run.
        std::ifstream(out) >> seconds;
        // A status of -1 means that no command could be run, and the exit code has a meaning only
        // after a normal exit, hence the order of the tests.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds <= 0) {
            state.SkipWithError(failed.c_str());
            return;
        }
        // Reports the time taken inside GDB in place of the time of this loop, so starting GDB and
        // QEMU and the first, untimed view do not count. It works together with UseManualTime in
        // the registration.
        state.SetIterationTime(seconds);
    }
}

// The sizes become part of the benchmark names, such as BM_RawRead/64/real_time, which
// kComparisons spells out. A size changed here needs its row changed there. Wall-clock time is
// used because the work waits on QEMU, whose processor time is not this process's.
void BytesArgs(benchmark::internal::Benchmark *b) {
    b->Arg(4)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_RawRead)->Apply(BytesArgs);
BENCHMARK(BM_AccessRead)->Apply(BytesArgs);

// The build name is used twice: pasted into the benchmark's name and passed as the string that
// selects the ELF file. The bridge benchmarks fix one iteration, since each starts its own GDB and
// QEMU, and three repetitions, which take precedence over the five RunWithRatios sets by default.
// Both settings show up in their names. The final semicolon is left to the place of use.
#define RIMU_VIEW_BENCHMARKS(build)                                                                \
    BENCHMARK_CAPTURE(BM_View, build##_pc_sp_lr, #build, false, false)                             \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_View, build##_registers, #build, true, false)                             \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_View, build##_pc_sp_lr_stop_cache, #build, false, true)                   \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_View, build##_registers_stop_cache, #build, true, true)                   \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_WaitGraph, build, #build)->Unit(benchmark::kMillisecond)->UseRealTime();  \
    BENCHMARK_CAPTURE(BM_WaitGraphChain64, build, #build)                                          \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime();                                                                           \
    BENCHMARK_CAPTURE(BM_ViewLines, build##_pc_sp_lr, #build, false)                               \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_ViewLines, build##_registers, #build, true)                               \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_BridgeView, build##_child_pc_sp_lr, #build, "child", false)               \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_BridgeView, build##_child_registers, #build, "child", true)               \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_BridgeView, build##_in_process_pc_sp_lr, #build, "in-process", false)     \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_BridgeView, build##_in_process_registers, #build, "in-process", true)     \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMillisecond)

// A build registered here also needs its RIMU_VIEW_COMPARISONS entry in kComparisons; without it
// the benchmarks run but get no ratio rows.
RIMU_VIEW_BENCHMARKS(rimu_l64_owner);
RIMU_VIEW_BENCHMARKS(rimu_um64_frame);

// Names have to match the registered ones to the letter, including suffixes such as /real_time or
// /iterations:1/repeats:3/manual_time, because RunWithRatios leaves out a row whose benchmark it
// cannot find and says nothing. The last number is the target: a view with registers of 30 ms
// against 12 ms for its lines gives 2.5, which meets 3.0. With 0 the ratio is shown without a
// verdict.
#define RIMU_VIEW_COMPARISONS(build)                                                               \
    {"BM_View/" #build "_registers/real_time", "BM_ViewLines/" #build "_registers/real_time",      \
     #build " view, regs / lines once", 3.0},                                                      \
        {"BM_WaitGraph/" #build "/real_time", "BM_View/" #build "_pc_sp_lr/real_time",             \
         #build " wait graph / view", 0.1},                                                        \
        {"BM_WaitGraphChain64/" #build "/real_time", "BM_View/" #build "_pc_sp_lr/real_time",      \
         #build " graph, chain of 63 / view", 0.1},                                                \
        {"BM_View/" #build "_pc_sp_lr/real_time", "BM_ViewLines/" #build "_pc_sp_lr/real_time",    \
         #build " view / its lines once", 2.0},                                                    \
        {"BM_View/" #build "_registers_stop_cache/real_time",                                      \
         "BM_ViewLines/" #build "_registers/real_time", #build " view, regs, stop cache / lines",  \
         3.0},                                                                                     \
        {"BM_View/" #build "_pc_sp_lr_stop_cache/real_time",                                       \
         "BM_ViewLines/" #build "_pc_sp_lr/real_time", #build " view, stop cache / lines once",    \
         2.0},                                                                                     \
        {"BM_BridgeView/" #build "_child_pc_sp_lr/iterations:1/repeats:3/manual_time",             \
         "BM_View/" #build "_pc_sp_lr/real_time", #build " bridge child / view", 0},               \
        {"BM_BridgeView/" #build "_child_registers/iterations:1/repeats:3/manual_time",            \
         "BM_View/" #build "_registers/real_time", #build " bridge child / view, regs", 0},        \
        {"BM_BridgeView/" #build "_in_process_pc_sp_lr/iterations:1/repeats:3/manual_time",        \
         "BM_View/" #build "_pc_sp_lr/real_time", #build " bridge in-proc / view", 0},             \
    {                                                                                              \
        "BM_BridgeView/" #build "_in_process_registers/iterations:1/repeats:3/manual_time",        \
            "BM_View/" #build "_registers/real_time", #build " bridge in-proc / view, regs", 0     \
    }

// The RemoteAccess rows carry no target. That layer fetches whole lines, so for 4 bytes the ratio
// contains the larger transfer as well as the work of the cache.
const bench::Comparison kComparisons[] = {
    RIMU_VIEW_COMPARISONS(rimu_l64_owner),
    RIMU_VIEW_COMPARISONS(rimu_um64_frame),
    {"BM_AccessRead/4/real_time", "BM_RawRead/4/real_time", "RemoteAccess / m, 4 bytes", 0},
    {"BM_AccessRead/64/real_time", "BM_RawRead/64/real_time", "RemoteAccess / m, 64 bytes", 0},
    {"BM_AccessRead/256/real_time", "BM_RawRead/256/real_time", "RemoteAccess / m, 256 bytes", 0},
};

} // namespace

int main(int argc, char **argv) {
    // No limits are passed, so the counters appear in the console output but not in the ratio
    // table. The benchmarks here use real or manual time, so each ratio compares wall-clock times.
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons));
}
