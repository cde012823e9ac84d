// rimu-gdbserver's speed: after a stop on the 64-task builds, what GDB's `info threads` and every
// thread's registers cost through the server against reading once, through the same stub, every
// memory line that work touches; each forwarded memory read against the same read straight to
// QEMU's stub (from a protocol client and from GDB); and, from GDB through the server, `info
// threads` with every register, `thread apply all bt`, the bridge's `rimu tasks`, and `load` of the
// test kernel through the server against straight to QEMU.
#include "bench/bench_support.h"
#include "bench/bench_live_target.h"
#include "host/access/remote_access.h"
#include "host/link/in_process_link.h"
#include "host/session/kernel_client.h"
#include "host/service/service_engine.h"
#include "host/real/real_inferior.h"
#include "rimu_gdbserver/gdb_server.h"
#include "rimu_gdbserver/register_map.h"
#include "rimu_gdbserver/target_description.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The GDB scripts below spell this symbol and the RAM address out in their own text, so a change
// here has to be made there too, or the in-process figures and GDB's are taken at different
// places.
constexpr char kStopSymbol[] = "rimu_stop_task_level";
constexpr uint64_t kRamStart = 0x20000000;

using bench_live::LineRecorder;

// A test kernel at the task-level stop under its own QEMU, the server in this process in front
// of it, GDB's part played by the benchmark.
struct ServerStop {
    // Declared first so that it is destroyed last: the prefetch, engine, kernel client and server
    // below are all built on references or pointers into it or into one another, and members go in
    // reverse order.
    rimuhost::RealInferior real;
    rimugdb::Upstream served;
    rimugdb::RegisterMap registers;
    rimugdb::CodeImage code;
    std::unique_ptr<rimugdb::LinePrefetch> prefetch;
    std::unique_ptr<rimuhost::ServiceEngine> engine;
    std::unique_ptr<rimuhost::InProcessLink> link;
    std::unique_ptr<rimuhost::KernelClient> kernel;
    std::unique_ptr<rimugdb::GdbServer> server;
    // Filled by the server's reply callback and read by ask() and by the pc lookup, so it must be
    // used before the next packet overwrites it.
    std::string lastReply;
    uint64_t packets = 0;
    std::vector<std::pair<uint64_t, size_t>> runs; // the lines a stop's work reads, in runs
    // Lines before adjacent ones are joined: three lines of which two adjoin count as 3 here and
    // make two entries in runs.
    size_t lineCount = 0;
    // Empty after a successful open(). Stop() drops open()'s result and the benchmarks test this
    // text, so each failing path has to leave a message here.
    std::string error;

    // Hands one packet to the server by a direct call, with no socket or framing in between, and
    // judges the reply that the callback stored. In the remote protocol an empty reply means an
    // unsupported packet and a leading E an error; both give false.
    bool ask(const std::string &packet) {
        ++packets;
        server->handlePacket(packet);
        return !lastReply.empty() && lastReply[0] != 'E';
    }

    // What GDB asks after a stop for `info threads` and every register of every thread: the
    // thread list, then for each thread its g block, its floating-point registers and the code
    // at its pc (which the server answers from the ELF).
    bool infoThreadsAndRegisters() {
        // The ids are copied out before any packet is handled, so the loop below does not depend
        // on the server's list staying unchanged while it answers.
        server->refresh();
        std::vector<uint32_t> ids;
        for (const rimugdb::GdbThread &t : server->threads().threads()) {
            ids.push_back(t.id);
        }
        // Offset and length are hexadecimal: up to 0xffb = 4091 bytes from the start of the list.
        // One chunk is requested and its text is not parsed, since the ids were taken from the
        // server directly.
        if (!ask("qXfer:threads:read::0,ffb")) {
            return false;
        }
        for (uint32_t id : ids) {
            // Hg selects the thread that the g, p and m packets after it refer to, so it has to
            // come first for each thread. A refusal of either packet ends the pass, because the pc
            // below is cut from the g reply.
            if (!ask("Hg" + rimugdb::threadIdText(id, true)) || !ask("g")) {
                return false;
            }
            uint64_t pc = 0;
            // The g reply has two hex digits per byte, so digit 120 is byte 60, the place of
            // register 15 when each takes four bytes. The digits 10020008 there are little-endian
            // for 0x08000210. A reply shorter than 120 digits would make substr throw.
            rimugdb::parseHexLittleEndian(std::string_view(lastReply).substr(120, 8), 4, &pc);
            for (const rimugdb::WireRegister &reg : registers.registers()) {
                // Registers already in the g block are not asked for again, and those with no host
                // register behind them are left out. The answer is ignored, so an unavailable
                // register does not fail the pass.
                if (!reg.inG && !reg.hostRegs.empty()) {
                    char p[16];
                    std::snprintf(p, sizeof p, "p%x", reg.number);
                    ask(p); // unavailable ones are answered too
                }
            }
            char m[40];
            // Bit 0 is cleared to read from an even address: a pc of 0x08000211 asks for the four
            // bytes at 0x08000210. The buffer has room for the longest case, m, 16 digits, the
            // comma, the 4 and the terminator, 20 characters.
            std::snprintf(m, sizeof m, "m%llx,4", static_cast<unsigned long long>(pc & ~1ull));
            ask(m);
        }
        return true;
    }

    // Brings up the whole chain in the order its parts depend on each other: the kernel run to its
    // stop, the prefetch over the stub's access, the register description, the plugin's engine and
    // link, the kernel client, and the server on top. It then makes one recorded pass to learn
    // which lines the work reads, which also means that the timed passes are not the first ones.
    bool open(const std::string &build, bool stopCache) {
        rimuhost::RealInferiorSource source;
        source.elfPath = bench_live::elfPath(build);
        // As with GDB's target remote, the leading bar stands for a command to be started and
        // spoken to over its standard input and output.
        source.remote = "| " + bench_live::qemuCommand(source.elfPath);
        // The steps rely on short-circuiting: the program handed to the code image exists once the
        // source has been opened, and a failure leaves its reason in error.
        if (!real.open(source, &error) || !real.runTo(kStopSymbol, 30000, &error) ||
            !code.load(real.program(), &error)) {
            return false;
        }
        served.cpu = real.access();
        prefetch = std::make_unique<rimugdb::LinePrefetch>(*real.access());
        // From here the target's reads go through the prefetch, while served.cpu keeps the direct
        // access underneath. The prefetch is built over that direct access, so it does not end up
        // reading through itself.
        real.target().setAccess(prefetch.get());
        served.prefetch = prefetch.get();
        if (!rimugdb::describeTarget(real, &served, &registers)) {
            error = "the stub's registers cannot be read";
            return false;
        }
        engine = std::make_unique<rimuhost::ServiceEngine>(&real.target());
        link = std::make_unique<rimuhost::InProcessLink>(engine.get(),
                                                         rimuhost::linkedPluginEntries());
        // The link is made active before the kernel client opens, because that is where the plugin
        // gets its first requests.
        link->activate();
        kernel = std::make_unique<rimuhost::KernelClient>(*link, real.target());
        kernel->setStopCache(stopCache);
        if (!kernel->open("bench")) {
            error = "the plugin refused: " + kernel->failure();
            return false;
        }
        server = std::make_unique<rimugdb::GdbServer>(served, registers, code, kernel.get());
        // The callback captures this, so a ServerStop must not be moved or copied once open;
        // Stop() keeps each one on the heap for that reason. The assignment copies the payload,
        // which is a view and need not outlive the call.
        server->reply = [this](std::string_view payload) { lastReply = payload; };
        server->connect();
        // The same greeting GDB gives: it announces process-qualified thread ids, which the Hg
        // packets of each pass go with, and then asks why the target stopped.
        ask("qSupported:multiprocess+");
        ask("?");
        // The lines the work of a stop reads, the plugin's and the server's own.
        LineRecorder recorder(*real.access());
        // The recorder takes the prefetch's place for this one pass, so that it notes the lines
        // the work itself asks for and not those fetched ahead. It is a local object, so the
        // prefetch must be back in place before any return, and therefore before the result is
        // checked.
        real.target().setAccess(&recorder);
        bool done = infoThreadsAndRegisters();
        real.target().setAccess(prefetch.get());
        // A pass can succeed with a short list, for instance if the stop came before the tasks
        // were created. Fewer than 64 threads would make the figures describe another workload, so
        // that counts as a failure.
        if (!done || server->threads().threads().size() < 64) {
            error = "the server did not list the tasks at " + std::string(kStopSymbol);
            return false;
        }
        lineCount = recorder.lines.size();
        for (const bench_live::LineRun &run : recorder.runs()) {
            runs.push_back({run.address, run.bytes});
        }
        return true;
    }
};

// One stop per build and use of the plugin's stop cache, made on first use.
ServerStop &Stop(const std::string &build, bool stopCache = false) {
    static std::map<std::pair<std::string, bool>, std::unique_ptr<ServerStop>> stops;
    // The first use of a key creates an empty pointer, which is then filled. A stop that failed to
    // open stays in the map with its error, so later benchmarks skip at once and do not start QEMU
    // again. Map entries keep their address, so the returned reference holds while other stops are
    // added.
    std::unique_ptr<ServerStop> &stop = stops[{build, stopCache}];
    if (!stop) {
        stop = std::make_unique<ServerStop>();
        stop->open(build, stopCache);
    }
    return *stop;
}

// Opening the stop happens before the loop and is not timed. The library may call this function
// several times with growing iteration counts, and all those calls share one ServerStop.
void BM_ServerStop(benchmark::State &state, const char *build, bool stopCache) {
    ServerStop &stop = Stop(build, stopCache);
    if (!stop.error.empty()) {
        state.SkipWithError(stop.error.c_str());
        return;
    }
    // The counters run on for the life of the stop, with the opening and earlier calls included,
    // so their values are noted here and the differences reported.
    uint64_t packets = stop.packets;
    uint64_t upstream = stop.real.client().stats().packetsSent;
    int64_t requests = stop.kernel->requests();
    for (auto _ : state) {
        RIMU_BENCH_COUNTED_TOGGLE();
        bool done = stop.infoThreadsAndRegisters();
        // The second toggle comes before the result is checked, so that the pair is complete even
        // when the pass failed.
        RIMU_BENCH_COUNTED_TOGGLE();
        if (!done) {
            state.SkipWithError("a packet failed");
            return;
        }
    }
    double n = static_cast<double>(state.iterations());
    state.counters["threads"] = static_cast<double>(stop.server->threads().threads().size());
    // Averages per pass. With 64 threads and two registers outside the g block a pass is one list
    // packet and 64 times Hg, g, two p and one m: 1 + 64 * 5 = 321.
    state.counters["gdb_packets"] = static_cast<double>(stop.packets - packets) / n;
    // Counted at the client that talks to QEMU, so this shows how many packets towards the stub
    // the GDB packets above turned into.
    state.counters["stub_packets"] =
        static_cast<double>(stop.real.client().stats().packetsSent - upstream) / n;
    state.counters["plugin_requests"] = static_cast<double>(stop.kernel->requests() - requests) / n;
}

// Every line of that work read once, each run of adjacent lines in one read of the client.
void BM_ServerStopLines(benchmark::State &state, const char *build) {
    // Shares the stop opened without the stop cache; its list of lines is also what the run with
    // the cache is compared against. The reads go to the stub's client directly, past the server,
    // the plugin and the prefetch.
    ServerStop &stop = Stop(build);
    if (!stop.error.empty()) {
        state.SkipWithError(stop.error.c_str());
        return;
    }
    // Kept outside the loop: resize does not give memory back, so once the longest run has been
    // read the buffer is not allocated again.
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const auto &run : stop.runs) {
            bytes.resize(run.second);
            if (!stop.real.client().readMemory(run.first, run.second, bytes.data())) {
                state.SkipWithError(stop.real.client().error().c_str());
                return;
            }
        }
    }
    state.counters["lines"] = static_cast<double>(stop.lineCount);
    state.counters["stub_reads"] = static_cast<double>(stop.runs.size());
}

// A protocol client at the task-level stop: straight to QEMU, or through the server.
struct ReadClient {
    rimuhost::RspClient client;
    std::string error;

    // Only connects; it sends nothing to resume the target. On success error stays empty, which is
    // what BM_Read tests.
    bool open(bool throughServer) {
        std::string elf = bench_live::elfPath("rimu_l64_owner");
        client.setTimeout(30000);
        std::string qemu = bench_live::qemuCommand(elf);
        // Through the server, QEMU's command is nested in the server's own, in single quotes so
        // that it arrives as one --remote argument with its bar intact. The QEMU command must
        // therefore hold no single quote itself.
        std::string where =
            throughServer ? "| " RIMU_GDBSERVER_EXE " --elf " + elf + " --remote '| " + qemu + "'"
                          : "| " + qemu;
        if (!client.connect(where)) {
            error = client.error();
            return false;
        }
        return true;
    }
};

// Keeps one connection for each of the two ways, each with a QEMU of its own, so start-up is not
// part of the reads. A failed connection is kept with its error and not tried again.
ReadClient &Client(bool throughServer) {
    static std::map<bool, std::unique_ptr<ReadClient>> clients;
    std::unique_ptr<ReadClient> &c = clients[throughServer];
    if (!c) {
        c = std::make_unique<ReadClient>();
        c->open(throughServer);
    }
    return *c;
}

void BM_Read(benchmark::State &state, bool throughServer) {
    ReadClient &c = Client(throughServer);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    // The size comes from BytesArgs. The buffer is allocated before the loop, and each iteration
    // reads the same bytes at the start of RAM, so the two ways differ in their path alone.
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (!c.client.readMemory(kRamStart, bytes.size(), bytes.data())) {
            state.SkipWithError(c.client.error().c_str());
            return;
        }
    }
}

// GDB itself at the task-level stop, straight to QEMU or through the server: the script times
// inside GDB and writes the figure (seconds) to RIMU_BENCH_OUT.
const char kGdbScript[] = R"(import os, statistics, time
import gdb
what, out = os.environ["RIMU_BENCH_WHAT"], os.environ["RIMU_BENCH_OUT"]
if what == "tasks":
    gdb.execute("source %s" % os.path.join(os.environ["RIMU_SOURCE_DIR"], "gdb", "rimu.py"))
gdb.execute("break rimu_stop_task_level", to_string=True)
gdb.execute("continue", to_string=True)
inferior = gdb.selected_inferior()
def run():
    gdb.execute("maint flush register-cache", to_string=True)
    gdb.execute("maint flush dcache", to_string=True)
    started = time.perf_counter()
    if what.startswith("read"):
        size = int(what[4:])
        for _ in range(500):
            inferior.read_memory(0x20000000, size)
        return (time.perf_counter() - started) / 500
    if what == "threads":
        gdb.execute("info threads", to_string=True)
        for thread in inferior.threads():
            thread.switch()
            gdb.execute("info all-registers", to_string=True)
    elif what == "load":
        gdb.execute("load", to_string=True)
    elif what == "bt":
        gdb.execute("thread apply all bt", to_string=True)
    elif what == "tasks":
        gdb.execute("rimu tasks", to_string=True)
    return time.perf_counter() - started
run()
seconds = statistics.median(run() for _ in range(5))
with open(out, "w") as f:
    f.write("%.9f\n" % seconds)
gdb.execute("kill", to_string=True)
gdb.execute("quit 0")
)";

// One gdb-multiarch under its own QEMU per iteration; the time is the median measured in GDB.
void BM_Gdb(benchmark::State &state, const char *build, const char *what, bool throughServer) {
    // The script does its work six times in one GDB: a first run whose time is dropped, then five
    // whose median it writes. Each run first flushes GDB's register and memory caches, so it has
    // to ask the target again. For reads the figure is the mean of 500: 0.05 s in all is written
    // as 0.0001 s.
    std::string dir = bench::WorkDir();
    std::string script = dir + "/bench_gdbserver.py";
    std::string out = dir + "/bench_gdbserver.txt";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // GDB is started on it.
    std::ofstream(script) << kGdbScript;
    std::string elf = bench_live::elfPath(build);
    std::string qemu = bench_live::qemuCommand(elf);
    // This text sits inside a double-quoted -ex argument. The backslash and quote written here
    // survive the shell as a plain quote, so GDB sees the server's command with --remote and
    // QEMU's command as one quoted argument.
    std::string target =
        throughServer ? "| " RIMU_GDBSERVER_EXE " --elf " + elf + " --remote \\\"| " + qemu + "\\\""
                      : "| " + qemu;
    // GDB takes its options in order: settings, file, connection, script. The script ends GDB with
    // status 0, so the final quit 3 is reached when the script broke off early. After 120 seconds
    // timeout ends GDB, and kills it 5 seconds later if it is still there; both give a non-zero
    // status.
    std::string command = "RIMU_SOURCE_DIR='" RIMU_SOURCE_DIR "' RIMU_OSA_PLUGIN='" RIMU_OSA_EXE
                          "' RIMU_BENCH_WHAT=" +
                          std::string(what) + " RIMU_BENCH_OUT='" + out +
                          "' timeout -k 5 120 gdb-multiarch -nx -batch -q -ex 'set pagination off'"
                          " -ex 'set confirm off' -ex 'file " +
                          elf + "' -ex \"target remote " + target + "\" -x '" + script +
                          "' -ex 'quit 3' >/dev/null 2>&1";
    for (auto _ : state) {
        // Removes the previous figure so that it cannot be taken for this run's. If GDB writes
        // nothing, the read below leaves seconds at 0 and the run is rejected.
        std::remove(out.c_str());
        int status = std::system(command.c_str());
        double seconds = 0;
        std::ifstream(out) >> seconds;
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds <= 0) {
            state.SkipWithError("gdb-multiarch did not finish its runs");
            return;
        }
        // Reports the time measured inside GDB; the registration uses manual time, so starting
        // GDB, QEMU and the connection does not count.
        state.SetIterationTime(seconds);
    }
}

// A stop on a slow probe: GDB, through the server or with the bridge, in front of a link that
// adds kLinkDelayUs per packet towards QEMU's stub. The script runs to the stop, then times one
// piece of work right after it ("threads": `info threads`; "bt": `thread apply all bt`; "ide":
// what an IDE asks, the thread list, a backtrace of every thread and the selected thread's
// registers; "bridge": the bridge's closest, the thread list, its task view, the backtrace and
// the registers) and writes the seconds and the link's counts for the stop (everything since
// the target resumed: the server's and GDB's own packets after the stop included).
const char kSlowLinkScript[] = R"(import os, time
import gdb
what = os.environ["RIMU_BENCH_WHAT"]
if what == "bridge":
    gdb.execute("source %s" % os.path.join(os.environ["RIMU_SOURCE_DIR"], "gdb", "rimu.py"))
gdb.execute("break rimu_stop_task_level", to_string=True)
gdb.execute("continue", to_string=True)
started = time.perf_counter()
if what != "bt":
    gdb.execute("info threads", to_string=True)
if what == "bridge":
    gdb.execute("rimu tasks", to_string=True)
    gdb.execute("bt", to_string=True)
elif what != "threads":
    gdb.execute("thread apply all bt", to_string=True)
if what in ("ide", "bridge"):
    gdb.execute("info registers", to_string=True)
seconds = time.perf_counter() - started
with open(os.environ["RIMU_BENCH_COUNTS"]) as f:
    counts = f.read().split()
with open(os.environ["RIMU_BENCH_OUT"], "w") as f:
    f.write("%.9f %s\n" % (seconds, " ".join(counts)))
gdb.execute("kill", to_string=True)
gdb.execute("quit 0")
)";

// In microseconds, so 1 ms. The titles of the comparisons and limits below say 1 ms as fixed text
// and have to follow a change here.
constexpr int kLinkDelayUs = 1000;

// Unlike BM_Gdb, the script does its work once, straight after the stop, since the cost of a first
// look with nothing fetched yet is what matters on a slow link. It takes the time before it reads
// the link's counts, so that reading is not part of the figure.
void BM_SlowLink(benchmark::State &state, const char *build, const char *what) {
    std::string dir = bench::WorkDir();
    std::string script = dir + "/bench_gdbserver_link.py";
    std::string out = dir + "/bench_gdbserver_link.txt";
    std::string countFile = dir + "/bench_gdbserver_link_counts.txt";
    std::ofstream(script) << kSlowLinkScript;
    std::string elf = bench_live::elfPath(build);
    // The delay program stands where QEMU's command would: it is given the delay, the file for its
    // counts and the command to run behind it. In front of it come either the server or GDB
    // itself.
    std::string link = RIMU_DELAY_PIPE_EXE " " + std::to_string(kLinkDelayUs) + " " + countFile +
                       " " + bench_live::qemuCommand(elf);
    // The bridge is the one case that loads its commands into GDB and talks to the link without
    // the server.
    bool throughServer = std::string(what) != "bridge";
    std::string target =
        throughServer ? "| " RIMU_GDBSERVER_EXE " --elf " + elf + " --remote \\\"| " + link + "\\\""
                      : "| " + link;
    std::string command = "RIMU_SOURCE_DIR='" RIMU_SOURCE_DIR "' RIMU_OSA_PLUGIN='" RIMU_OSA_EXE
                          "' RIMU_BENCH_WHAT=" +
                          std::string(what) + " RIMU_BENCH_OUT='" + out + "' RIMU_BENCH_COUNTS='" +
                          countFile +
                          "' timeout -k 5 120 gdb-multiarch -nx -batch -q -ex 'set pagination off'"
                          " -ex 'set confirm off' -ex 'file " +
                          elf + "' -ex \"target remote " + target + "\" -x '" + script +
                          "' -ex 'quit 3' >/dev/null 2>&1";
    // Declared outside the loop because they are reported after it. With the one iteration
    // registered below they describe that run; with more they would hold the last.
    double packets = 0, memoryReads = 0, least = 0;
    for (auto _ : state) {
        std::remove(out.c_str());
        int status = std::system(command.c_str());
        double seconds = 0;
        // The script writes one line, the seconds followed by the link's counts in their own
        // order: 0.25 120 90 80 would give 120 packets, 90 memory reads and a least of 80.
        std::ifstream(out) >> seconds >> packets >> memoryReads >> least;
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds <= 0) {
            state.SkipWithError("gdb-multiarch did not finish the stop");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["stub_packets"] = packets;
    state.counters["stub_m"] = memoryReads;
    state.counters["least_m"] = least;
}

// Each size becomes a benchmark of its own, named like BM_Read/server/64/real_time. The
// comparisons below use those names, so a changed size has to be changed there too.
void BytesArgs(benchmark::internal::Benchmark *b) {
    b->Arg(4)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(BM_Read, direct, false)->Apply(BytesArgs);
BENCHMARK_CAPTURE(BM_Read, server, true)->Apply(BytesArgs);

// One iteration, because each starts a whole GDB and QEMU and already yields a median; the spread
// comes from three repetitions. Both numbers become part of the benchmark's name, so RIMU_GDB_NAME
// has to be kept in step.
#define RIMU_GDB_RUN(name, build, what, server)                                                    \
    BENCHMARK_CAPTURE(BM_Gdb, name, build, what, server)                                           \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMicrosecond)
// The script takes the digits after read as the size, so read4 reads four bytes at a time.
RIMU_GDB_RUN(read4_direct, "rimu_l64_owner", "read4", false);
RIMU_GDB_RUN(read4_server, "rimu_l64_owner", "read4", true);
RIMU_GDB_RUN(read64_direct, "rimu_l64_owner", "read64", false);
RIMU_GDB_RUN(read64_server, "rimu_l64_owner", "read64", true);
RIMU_GDB_RUN(read256_direct, "rimu_l64_owner", "read256", false);
RIMU_GDB_RUN(read256_server, "rimu_l64_owner", "read256", true);
RIMU_GDB_RUN(load_direct, "rimu_l64_owner", "load", false);
RIMU_GDB_RUN(load_server, "rimu_l64_owner", "load", true);

// The build is given as a bare word and used as a name, as a string and as the start of longer
// names such as rimu_l64_owner_bt. The lines are registered once, for both uses of the stop cache.
// The bridge's run passes false because it works on QEMU's stub without the server.
#define RIMU_STOP_BENCHMARKS(build)                                                                \
    BENCHMARK_CAPTURE(BM_ServerStop, build, #build, false)                                         \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_ServerStop, build##_stop_cache, #build, true)                             \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(BM_ServerStopLines, build, #build)                                           \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond);                                                           \
    RIMU_GDB_RUN(build##_threads, #build, "threads", true);                                        \
    RIMU_GDB_RUN(build##_bt, #build, "bt", true);                                                  \
    RIMU_GDB_RUN(build##_bridge_tasks, #build, "tasks", false)

// The kind of work is a bare word as well: ide becomes both the end of the benchmark's name and
// the string that the script compares.
#define RIMU_SLOW_LINK_RUN(build, what)                                                            \
    BENCHMARK_CAPTURE(BM_SlowLink, build##_##what, #build, #what)                                  \
        ->UseManualTime()                                                                          \
        ->Iterations(1)                                                                            \
        ->Repetitions(3)                                                                           \
        ->Unit(benchmark::kMillisecond)
RIMU_SLOW_LINK_RUN(rimu_l64_owner, threads);
RIMU_SLOW_LINK_RUN(rimu_l64_owner, bt);
RIMU_SLOW_LINK_RUN(rimu_l64_owner, ide);
RIMU_SLOW_LINK_RUN(rimu_l64_owner, bridge);

RIMU_STOP_BENCHMARKS(rimu_l64_owner);
RIMU_STOP_BENCHMARKS(rimu_um64_frame);

// Rebuilds the name the library gives a RIMU_GDB_RUN benchmark: load_server becomes
// BM_Gdb/load_server/iterations:1/repeats:3/manual_time.
#define RIMU_GDB_NAME(name) "BM_Gdb/" #name "/iterations:1/repeats:3/manual_time"
// The first name of each entry is measured against the second, in the order its title gives. The
// entry for the stop cache uses the plain build's lines, as no others are registered.
#define RIMU_STOP_COMPARISONS(build)                                                               \
    {"BM_ServerStop/" #build "/real_time", "BM_ServerStopLines/" #build "/real_time",              \
     #build ": info threads + every register vs its lines once", 2.0},                             \
        {"BM_ServerStop/" #build "_stop_cache/real_time",                                          \
         "BM_ServerStopLines/" #build "/real_time",                                                \
         #build ": the same with the stop cache vs its lines once", 2.0},                          \
        {RIMU_GDB_NAME(build##_bt), RIMU_GDB_NAME(build##_threads),                                \
         #build ": GDB thread apply all bt vs info threads + registers", 0},                       \
    {                                                                                              \
        RIMU_GDB_NAME(build##_bridge_tasks), RIMU_GDB_NAME(build##_threads),                       \
            #build ": bridge rimu tasks vs info threads + registers", 0                            \
    }

// The build is fixed, since the slow link is registered for rimu_l64_owner alone.
#define RIMU_SLOW_LINK_NAME(what)                                                                  \
    "BM_SlowLink/rimu_l64_owner_" #what "/iterations:1/repeats:3/manual_time"

const bench::Comparison kComparisons[] = {
    {RIMU_SLOW_LINK_NAME(bridge), RIMU_SLOW_LINK_NAME(ide), "1 ms link, IDE stop: bridge vs server",
     0},
    RIMU_STOP_COMPARISONS(rimu_l64_owner),
    RIMU_STOP_COMPARISONS(rimu_um64_frame),
    {"BM_Read/server/4/real_time", "BM_Read/direct/4/real_time", "m 4 bytes: server vs QEMU", 1.1},
    {"BM_Read/server/64/real_time", "BM_Read/direct/64/real_time", "m 64: server vs QEMU", 1.1},
    {"BM_Read/server/256/real_time", "BM_Read/direct/256/real_time", "m 256: server vs QEMU", 1.1},
    {RIMU_GDB_NAME(read4_server), RIMU_GDB_NAME(read4_direct), "GDB read 4: server vs QEMU", 1.1},
    {RIMU_GDB_NAME(read64_server), RIMU_GDB_NAME(read64_direct), "GDB read 64: server vs QEMU",
     1.1},
    {RIMU_GDB_NAME(read256_server), RIMU_GDB_NAME(read256_direct), "GDB read 256: server vs QEMU",
     1.1},
    {RIMU_GDB_NAME(load_server), RIMU_GDB_NAME(load_direct), "GDB load: server vs QEMU", 1.2},
};

// Makes two entries for one slow-link run, from the counters stub_m and least_m, whose names must
// match those BM_SlowLink sets. The text is joined to its neighbours by the compiler and so must
// be a string literal.
#define RIMU_SLOW_LINK_COUNTS(what, text)                                                          \
    {                                                                                              \
        RIMU_SLOW_LINK_NAME(what),                                                                 \
        "stub_m",                                                                                  \
        "1 ms link, " text ": m packets at the stub",                                              \
        -1,                                                                                        \
        1,                                                                                         \
        ""},                                                                                       \
    {                                                                                              \
        RIMU_SLOW_LINK_NAME(what), "least_m", "1 ms link, " text ": least reads of them", -1, 1,   \
            ""                                                                                     \
    }

// Two entries for each of the four slow-link runs, eight in all; a new kind of run needs its own
// line here and its own registration above.
const bench::Limit kLimits[] = {
    RIMU_SLOW_LINK_COUNTS(threads, "info threads"),
    RIMU_SLOW_LINK_COUNTS(bt, "thread apply all bt"),
    RIMU_SLOW_LINK_COUNTS(ide, "IDE stop"),
    RIMU_SLOW_LINK_COUNTS(bridge, "bridge stop"),
};

} // namespace

int main(int argc, char **argv) {
    // The arrays are passed as pointers, which lose their length, so each goes with its count.
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons), kLimits,
                                std::size(kLimits));
}
