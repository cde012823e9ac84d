// Round trip: a whole session through the real plugin process and its pipes, against the same
// message sequence answered by a trivial peer that replies from a table; and the plugin's
// peak resident set during the session.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

struct Session {
    std::string path;
    std::vector<bench::RecordMessage> messages;
};

const Session &Recorded(const std::string &target) {
    static std::map<std::string, Session> sessions;
    auto it = sessions.find(target);
    if (it != sessions.end()) {
        return it->second;
    }
    Session s;
    s.path = bench::WorkDir() + "/roundtrip_" + target + ".rec";
    std::string error;
    if (!bench::RecordSessions(target.c_str(), 1, 0, 0, s.path, &error) ||
        !bench::LoadRecord(s.path, &s.messages)) {
        std::fprintf(stderr, "bench_roundtrip: no recording: %s\n", error.c_str());
        std::exit(1);
    }
    return sessions.emplace(target, std::move(s)).first->second;
}

// The peak resident set of a running process, in KiB; 0 when it cannot be read. Taken from
// the process itself: the rusage a parent gets also counts the memory of the parent that the
// child shared before its exec.
long PeakRssKib(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE *file = std::fopen(path, "r");
    long kib = 0;
    char line[256];
    while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    return kib;
}

// Plays the host's side of the session to the peer and reads each of its messages, checking
// it against the recording. False when the peer ended early or said something else. The
// peer's peak resident set is read just before the last host message (Exit) goes out.
bool DriveSession(const std::vector<std::string> &peer, const Session &session, long *rssKib,
                  double *cpuSeconds) {
    bench::Child child;
    if (!bench::SpawnChild(peer, -1, -1, &child)) {
        return false;
    }
    bench::MessageFramer framer;
    std::string message;
    static char chunk[65536];
    bool same = true;
    const bench::RecordMessage *lastHost = nullptr;
    for (const bench::RecordMessage &m : session.messages) {
        if (m.fromHost) {
            lastHost = &m;
        }
    }
    for (const bench::RecordMessage &m : session.messages) {
        if (m.fromHost && &m == lastHost) {
            *rssKib = PeakRssKib(child.pid);
        }
        if (m.fromHost) {
            if (::write(child.toChild, m.text.data(), m.text.size()) != ssize_t(m.text.size())) {
                same = false;
                break;
            }
            continue;
        }
        while (!framer.next(&message)) {
            ssize_t n = ::read(child.fromChild, chunk, sizeof chunk);
            if (n <= 0) {
                same = false;
                break;
            }
            framer.feed(chunk, size_t(n));
        }
        if (!same || message != m.text) {
            same = false;
            break;
        }
    }
    int exitCode = -1;
    return bench::WaitChild(&child, &exitCode, cpuSeconds) && same && exitCode == 0;
}

void RoundTrip(benchmark::State &state, const std::string &target,
               const std::vector<std::string> &peer) {
    const Session &session = Recorded(target);
    long rss = 0;
    double cpu = 0;
    double cpuTotal = 0;
    for (auto _ : state) {
        if (!DriveSession(peer, session, &rss, &cpu)) {
            state.SkipWithError("the session did not go as recorded");
            break;
        }
        cpuTotal += cpu;
    }
    // The peer's own processor time per session: what it adds to the pipe's cost.
    state.counters["peer_cpu_ms"] = 1e3 * cpuTotal / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations() * session.messages.size()));
    state.counters["messages"] = double(session.messages.size());
    state.counters["peak_rss_kib"] = double(rss);
}

void BM_RoundTrip_Plugin(benchmark::State &state, const char *target) {
    RoundTrip(state, target, {RIMU_OSA_EXE});
}

void BM_RoundTrip_TablePeer(benchmark::State &state, const char *target) {
    RoundTrip(state, target, {TABLE_PEER_EXE, Recorded(target).path});
}

// Whole sessions are few per second: half a second per repetition is enough.
BENCHMARK_CAPTURE(BM_RoundTrip_Plugin, demo, "demo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_RoundTrip_TablePeer, demo, "demo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_RoundTrip_Plugin, list64, "list64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_RoundTrip_TablePeer, list64, "list64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

const bench::Comparison kComparisons[] = {
    {"BM_RoundTrip_Plugin/demo/min_time:0.500/real_time",
     "BM_RoundTrip_TablePeer/demo/min_time:0.500/real_time",
     "demo session through pipes vs table peer", 1.25},
    {"BM_RoundTrip_Plugin/list64/min_time:0.500/real_time",
     "BM_RoundTrip_TablePeer/list64/min_time:0.500/real_time",
     "64-task session through pipes vs table peer", 1.25},
};

// The plugin's own memory, apart from stack it reserves but never touches.
const bench::Limit kLimits[] = {
    {"BM_RoundTrip_Plugin/demo/min_time:0.500/real_time", "peak_rss_kib",
     "plugin peak resident set, demo", 8, 1024, "MiB"},
    {"BM_RoundTrip_Plugin/list64/min_time:0.500/real_time", "peak_rss_kib",
     "plugin peak resident set, 64-task session", 8, 1024, "MiB"},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons), kLimits,
                                std::size(kLimits));
}
