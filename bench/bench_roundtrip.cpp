// Round trips through the real plugin process and its pipes, against the floor: a peer that
// answers each host message by position from answers loaded before the first one. Three
// conversations: 20,000 requests that need no host call, the demo session and the 64-task
// session. Also the plugin's peak resident set, and each side's processor time per request.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/wire/wire.h"

namespace {

struct Conversation {
    std::string path; // the record file the floor peer answers from
    std::vector<bench::Exchange> exchanges;
    size_t longestReply = 0;
};

// A read that waits longer than this has lost its peer: the alarm ends the read with EINTR.
constexpr unsigned kStallSeconds = 30;

void OnAlarm(int) {}

void ArmStallAlarm() {
    static bool installed = false;
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = OnAlarm; // no SA_RESTART: a stalled read returns
        sigaction(SIGALRM, &action, nullptr);
        installed = true;
    }
    alarm(kStallSeconds);
}

// Reads exactly `length` bytes into `buffer`; false on end of input or a stall.
bool ReadExactly(int fd, char *buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(fd, buffer + got, length - got);
        if (n <= 0) {
            return false;
        }
        got += size_t(n);
    }
    return true;
}

// Sends one host message and checks the peer's answer against the recorded one.
bool Exchange(const bench::Child &child, const bench::Exchange &exchange, char *buffer) {
    if (::write(child.toChild, exchange.host.data(), exchange.host.size()) !=
        ssize_t(exchange.host.size())) {
        return false;
    }
    return ReadExactly(child.fromChild, buffer, exchange.reply.size()) &&
           std::memcmp(buffer, exchange.reply.data(), exchange.reply.size()) == 0;
}

Conversation FromMessages(const std::string &path, const std::vector<bench::RecordMessage> &m) {
    Conversation c;
    c.path = path;
    c.exchanges = bench::ExchangesOf(m);
    for (const bench::Exchange &e : c.exchanges) {
        c.longestReply = std::max(c.longestReply, e.reply.size());
    }
    return c;
}

// A session recorded with the simulated host in-process.
Conversation RecordedSession(const char *target) {
    std::string path = bench::WorkDir() + "/roundtrip_" + target + ".rec";
    std::string error;
    std::vector<bench::RecordMessage> messages;
    if (!bench::RecordSessions(target, 1, 0, 0, path, &error) ||
        !bench::LoadRecord(path, &messages)) {
        std::fprintf(stderr, "bench_roundtrip: no recording: %s\n", error.c_str());
        std::exit(1);
    }
    return FromMessages(path, messages);
}

constexpr int kNoHostCallRequests = 20000;

// Requests the plugin answers without asking the host anything: polls, methods whose slot
// is empty, contexts opened and closed, and the dispatcher's own errors. %d is the id.
const char *const kNoHostCallCycle[] = {
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_TaskExecGet","params":{"context":1,"taskId":7},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_OsaInit","params":{"context":2,"versionRequired":2,"sharedLibPath":"./rimu_osa","showHiddenTasks":0},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_TaskCpuGet","params":{"context":2,"taskId":7},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":2},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_OsaInit","params":{"context":3,"versionRequired":2,"sharedLibPath":"./rimu_osa","showHiddenTasks":0},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_TaskMemoryAccessSetup","params":{"context":3,"taskId":7},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_OsaCleanup","params":{"context":2},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_ObjectChangedCheck","params":{"context":1,"objTypeId":1},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_OsaCleanup","params":{"context":3},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_NoSuchMethod","params":{"context":1},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","id":%d})",
    R"({"jsonrpc":"2.0","params":{"context":1},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1}})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":%d,})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":9},"id":%d})",
    R"({"jsonrpc":"2.0","method":"OSA_Client_Poll","params":{"context":1},"id":true,"seq":%d})",
};

std::string Request(const char *pattern, int id) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, id);
    return text;
}

// OsaInit of context 1 (the untimed first exchange), kNoHostCallRequests requests of the
// cycle, then Exit; answered once by the real plugin to learn its answers, each of which must
// be a response and never a host request.
Conversation NoHostCallConversation() {
    std::vector<std::string> requests;
    requests.push_back(Request(
        R"({"jsonrpc":"2.0","method":"OSA_Client_OsaInit","params":{"context":1,"versionRequired":2,"sharedLibPath":"./rimu_osa","showHiddenTasks":0},"id":%d})",
        0));
    for (int i = 0; i < kNoHostCallRequests; ++i) {
        requests.push_back(Request(kNoHostCallCycle[i % std::size(kNoHostCallCycle)], i + 1));
    }
    requests.push_back(
        Request(R"({"jsonrpc":"2.0","method":"OSA_Client_Exit","params":{"context":1},"id":%d})",
                kNoHostCallRequests + 1));

    bench::Child child;
    if (!bench::SpawnChild({RIMU_OSA_EXE}, -1, -1, &child)) {
        std::fprintf(stderr, "bench_roundtrip: cannot start %s\n", RIMU_OSA_EXE);
        std::exit(1);
    }
    ArmStallAlarm();
    std::vector<bench::RecordMessage> messages;
    std::string pending;
    std::string answer;
    static char chunk[1 << 16];
    for (const std::string &request : requests) {
        messages.push_back({true, request});
        bool sent =
            ::write(child.toChild, request.data(), request.size()) == ssize_t(request.size());
        size_t end = 0;
        while (sent && rimuhost::frameMessage(pending, &end) == rimuhost::FrameState::Incomplete) {
            ssize_t n = ::read(child.fromChild, chunk, sizeof chunk);
            if (n <= 0) {
                sent = false;
                break;
            }
            pending.append(chunk, size_t(n));
        }
        sent = sent && rimuhost::frameMessage(pending, &end) == rimuhost::FrameState::Complete;
        if (sent) {
            answer = pending.substr(0, end);
            pending.erase(0, end);
        }
        if (!sent || answer.find("\"method\"") != std::string::npos) {
            std::fprintf(stderr, "bench_roundtrip: no plain answer to %s\n", request.c_str());
            std::exit(1);
        }
        messages.push_back({false, answer});
    }
    alarm(0);
    int exitCode = -1;
    bench::WaitChild(&child, &exitCode);
    std::string path = bench::WorkDir() + "/roundtrip_no_host_call.rec";
    if (!bench::SaveRecord(path, messages)) {
        std::fprintf(stderr, "bench_roundtrip: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return FromMessages(path, messages);
}

const Conversation &Recorded(const std::string &name) {
    static std::map<std::string, Conversation> conversations;
    auto it = conversations.find(name);
    if (it == conversations.end()) {
        Conversation c =
            name == "no_host_call" ? NoHostCallConversation() : RecordedSession(name.c_str());
        it = conversations.emplace(name, std::move(c)).first;
    }
    return it->second;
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

struct RunFigures {
    double seconds = 0; // from the end of the first exchange to the answer before the last
    long rssKib = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
};

// One whole conversation with a fresh peer. The clock runs from the end of the first exchange
// (so neither side's start-up counts) to the answer of the last host message but one; the
// peak resident set is read then, before the last (Exit) goes out.
bool RunOnce(const std::vector<std::string> &peer, const Conversation &c, RunFigures *figures) {
    static std::vector<char> buffer;
    buffer.resize(c.longestReply + 1);
    bench::Child child;
    if (c.exchanges.size() < 3 || !bench::SpawnChild(peer, -1, -1, &child)) {
        return false;
    }
    ArmStallAlarm();
    bool same = Exchange(child, c.exchanges.front(), buffer.data());
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 1; same && i + 1 < c.exchanges.size(); ++i) {
        same = Exchange(child, c.exchanges[i], buffer.data());
    }
    auto end = std::chrono::steady_clock::now();
    figures->seconds = std::chrono::duration<double>(end - start).count();
    figures->rssKib = PeakRssKib(child.pid);
    same = same && Exchange(child, c.exchanges.back(), buffer.data());
    alarm(0);
    for (int *fd : {&child.toChild, &child.fromChild}) {
        ::close(*fd);
        *fd = -1;
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child.pid, &status, 0, &usage) != child.pid) {
        return false;
    }
    figures->userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6;
    figures->systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    return same && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RoundTrip(benchmark::State &state, const std::string &name,
               const std::vector<std::string> &peer) {
    const Conversation &c = Recorded(name);
    RunFigures figures;
    double user = 0;
    double system = 0;
    for (auto _ : state) {
        if (!RunOnce(peer, c, &figures)) {
            state.SkipWithError("the conversation did not go as recorded");
            break;
        }
        state.SetIterationTime(figures.seconds);
        user += figures.userSeconds;
        system += figures.systemSeconds;
    }
    // Processor time of the whole peer process (its start-up included), per host message.
    double perRequest = 1e6 / (double(state.iterations()) * double(c.exchanges.size()));
    state.counters["user_us_per_request"] = user * perRequest;
    state.counters["sys_us_per_request"] = system * perRequest;
    state.counters["requests"] = double(c.exchanges.size());
    state.counters["peak_rss_kib"] = double(figures.rssKib);
    state.SetItemsProcessed(int64_t(state.iterations() * (c.exchanges.size() - 2)));
}

void BM_RoundTrip_Plugin(benchmark::State &state, const char *name) {
    RoundTrip(state, name, {RIMU_OSA_EXE});
}

void BM_RoundTrip_Floor(benchmark::State &state, const char *name) {
    RoundTrip(state, name, {TABLE_PEER_EXE, Recorded(name).path});
}

// Whole conversations are few per second: half a second per repetition is enough.
#define ROUND_TRIP(peer, name)                                                                     \
    BENCHMARK_CAPTURE(BM_RoundTrip_##peer, name, #name)                                            \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseManualTime()                                                                          \
        ->MinTime(0.5)
ROUND_TRIP(Plugin, no_host_call);
ROUND_TRIP(Floor, no_host_call);
ROUND_TRIP(Plugin, demo);
ROUND_TRIP(Floor, demo);
ROUND_TRIP(Plugin, list64);
ROUND_TRIP(Floor, list64);

#define RUN(peer, name) "BM_RoundTrip_" #peer "/" #name "/min_time:0.500/manual_time"

const bench::Comparison kComparisons[] = {
    {RUN(Plugin, no_host_call), RUN(Floor, no_host_call),
     "20,000 requests, no host call, vs floor peer", 1.15},
    {RUN(Plugin, demo), RUN(Floor, demo), "demo session through pipes vs floor peer", 1.15},
    {RUN(Plugin, list64), RUN(Floor, list64), "64-task session through pipes vs floor peer", 1.15},
};

const bench::Limit kLimits[] = {
    {RUN(Plugin, no_host_call), "user_us_per_request", "plugin user CPU per request, no host call",
     1.5, 1, "us"},
    {RUN(Floor, no_host_call), "user_us_per_request", "floor peer user CPU per request", -1, 1,
     "us"},
    {RUN(Plugin, no_host_call), "sys_us_per_request", "plugin system CPU per request", -1, 1, "us"},
    {RUN(Floor, no_host_call), "sys_us_per_request", "floor peer system CPU per request", -1, 1,
     "us"},
    // The plugin's own memory, apart from stack it reserves but never touches.
    {RUN(Plugin, demo), "peak_rss_kib", "plugin peak resident set, demo", 8, 1024, "MiB"},
    {RUN(Plugin, list64), "peak_rss_kib", "plugin peak resident set, 64-task session", 8, 1024,
     "MiB"},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons), kLimits,
                                std::size(kLimits));
}
