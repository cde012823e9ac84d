// Dispatch speed: OSA_Client_CmdParser answering a demo session's requests while the simulated
// host answers its host calls in this process, against RapidJSON parsing and writing every
// message of the same exchange.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_rapidjson.h"
#include "bench/bench_support.h"
#include "os_aware/jsonrpc/jr_dispatch.h"
#include "os_aware/command_registry/osa_commands.h"
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "tarnsim/model/targets.h"

namespace {

bool HasMethod(const std::string &text, const char *method) {
    return text.find(std::string("\"method\":\"") + method + "\"") != std::string::npos;
}

// The requests between the set-up (OsaInit, TargetInit, TargetNotify) and the clean-up of a
// demo session (object-list walks with every attribute, task registers, the current task),
// and every message those requests cause, host answers and plugin requests included.
struct RequestMix {
    std::vector<std::string> setup;
    std::vector<std::string> requests;
    std::vector<std::string> exchange;
    // The plugin's requests during the mix and the host's answers to them, in order.
    std::vector<std::string> pluginRequests;
    std::vector<std::string> hostAnswers;
};

// The plugin keeps the first host call it is given: this one answers either through the
// simulated host or from the recorded answers of the mix.
const RequestMix *tableMix = nullptr;
size_t tableNext = 0;
size_t tableMismatches = 0;

// A request text without its id, which goes on counting from one repetition to the next;
// a view, so that the check costs the plugin's figure no allocation.
std::string_view WithoutId(std::string_view t) {
    size_t id = t.rfind(", \"id\" : ");
    return id == std::string_view::npos ? t : t.substr(0, id);
}

const char *BenchHostCall(const char *request) {
    if (tableMix == nullptr) {
        return rimuhost::hostCall(request);
    }
    size_t i = tableNext++ % tableMix->hostAnswers.size();
    tableMismatches += WithoutId(request) != WithoutId(tableMix->pluginRequests[i]);
    return tableMix->hostAnswers[i].c_str();
}

void InitPlugin() {
    static bool done = false;
    if (!done) {
        static char program[] = "bench_dispatch";
        static char *argv[] = {program, nullptr};
        OSA_Client_CmdInit(1, argv, &BenchHostCall);
        done = true;
    }
}

const RequestMix &DemoMix() {
    static RequestMix mix = [] {
        RequestMix m;
        std::string path = bench::WorkDir() + "/dispatch_demo.rec";
        std::string error;
        std::vector<bench::RecordMessage> messages;
        if (!bench::RecordSessions("demo", 1, 0, 0, path, &error) ||
            !bench::LoadRecord(path, &messages)) {
            std::fprintf(stderr, "bench_dispatch: no demo recording: %s\n", error.c_str());
            std::exit(1);
        }
        // Host answers never carry "method"; neither do the plugin's responses.
        enum { SETUP, NOTIFIED, MIX, DONE } part = SETUP;
        for (const bench::RecordMessage &msg : messages) {
            bool hasMethod = msg.text.find("\"method\"") != std::string::npos;
            bool request = msg.fromHost && hasMethod;
            if (request && HasMethod(msg.text, "OSA_Client_TargetCleanup")) {
                part = DONE;
            }
            if (part == MIX) {
                m.exchange.push_back(msg.text);
                if (request) {
                    m.requests.push_back(msg.text);
                } else if (msg.fromHost) {
                    m.hostAnswers.push_back(msg.text);
                } else if (hasMethod) {
                    m.pluginRequests.push_back(msg.text);
                }
            } else if (part != DONE && request) {
                m.setup.push_back(msg.text);
                if (HasMethod(msg.text, "OSA_Client_TargetNotify")) {
                    part = NOTIFIED;
                }
            } else if (part == NOTIFIED && !msg.fromHost && !hasMethod) {
                part = MIX;
            }
        }
        return m;
    }();
    return mix;
}

void BM_Dispatch_Plugin(benchmark::State &state) {
    const RequestMix &mix = DemoMix();
    InitPlugin();
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget("demo");
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::InProcessLink link(&engine, rimuhost::linkedPluginEntries());
    link.activate();
    for (const std::string &request : mix.setup) {
        OSA_Client_CmdParser(request.c_str());
    }
    for (auto _ : state) {
        for (const std::string &request : mix.requests) {
            benchmark::DoNotOptimize(OSA_Client_CmdParser(request.c_str()));
        }
        engine.clearMessages();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * mix.requests.size()));
    state.counters["requests"] = double(mix.requests.size());
    state.counters["messages"] = double(mix.exchange.size());
}
BENCHMARK(BM_Dispatch_Plugin);

// The same requests with the host's answers taken from the recording in place of the
// simulated host: the plugin's own share of the work.
void BM_Dispatch_PluginTableHost(benchmark::State &state) {
    const RequestMix &mix = DemoMix();
    InitPlugin();
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget("demo");
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::InProcessLink link(&engine, rimuhost::linkedPluginEntries());
    link.activate();
    for (const std::string &request : mix.setup) {
        OSA_Client_CmdParser(request.c_str());
    }
    tableMix = &mix;
    tableNext = 0;
    tableMismatches = 0;
    for (auto _ : state) {
        for (const std::string &request : mix.requests) {
            benchmark::DoNotOptimize(OSA_Client_CmdParser(request.c_str()));
        }
    }
    tableMix = nullptr;
    if (tableMismatches != 0 || tableNext % mix.hostAnswers.size() != 0) {
        state.SkipWithError("the plugin's requests went another way than recorded");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * mix.requests.size()));
}
BENCHMARK(BM_Dispatch_PluginTableHost);

// Each message of the exchange parsed and written once, per request of the mix.
void BM_Dispatch_RapidJsonBaseline(benchmark::State &state) {
    const RequestMix &mix = DemoMix();
    static RapidJsonPass pass;
    for (auto _ : state) {
        pass.run(mix.exchange);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * mix.requests.size()));
}
BENCHMARK(BM_Dispatch_RapidJsonBaseline);

const bench::Comparison kComparisons[] = {
    {"BM_Dispatch_Plugin", "BM_Dispatch_RapidJsonBaseline",
     "dispatch with in-process host vs RapidJSON", 3},
    {"BM_Dispatch_PluginTableHost", "BM_Dispatch_RapidJsonBaseline",
     "dispatch, recorded answers vs RapidJSON", 1.2},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons));
}
