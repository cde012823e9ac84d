// Speed of the simulated host in-process: memory reads and member-address evaluations.
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "host/program/inferior.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// A target with a kernel-like task structure whose header member is nested.
std::unique_ptr<rimuhost::Inferior> makeTarget() {
    auto target = std::make_unique<rimuhost::Inferior>();
    target->memory().map(0x20000000, 0x10000);
    rimuhost::TypeTable &types = target->types();
    const rimuhost::CType *word = types.base("unsigned int");
    // Both aggregates exist before either gets members, because links points back to header while
    // header holds links by value. The inner type is finished before the type that embeds it.
    rimuhost::CType *header = types.aggregate("RIMU_OBJECT_STRUCT", false);
    rimuhost::CType *links = types.aggregate("RIMU_LINKS", false);
    types.addMember(links, "next", types.pointerTo(header));
    types.addMember(links, "prev", types.pointerTo(header));
    types.finish(links);
    types.addMember(header, "name", types.pointerTo(types.base("char")));
    types.addMember(header, "created", links);
    types.finish(header);
    rimuhost::CType *task = types.aggregate("RIMU_TASK_STRUCT", false);
    types.addMember(task, "stack_last", word);
    types.addMember(task, "core", header);
    types.addMember(task, "stack_start", word);
    types.addMember(task, "stack_size", word);
    types.finish(task);
    // The member-address request casts to this plain name, while the nested one writes "struct"
    // and the tag.
    types.typedefName("RIMU_TASK", task);
    return target;
}

// Address 536871168 is 0x20000100, 256 bytes into the region that makeTarget maps at 0x20000000,
// so the four bytes read lie inside it.
const char kMemoryRead[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_MemoryRead", "params" : {"context":1,"memorySpace":4,"address":536871168,"count":4}, "id" : 42 })";
const char kMemberAddress[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_ExpressionEval", "params" : {"context":1,"expression":"&((RIMU_TASK *)536871168)->stack_size","valueType":11,"searchFlag":0}, "id" : 43 })";
// 536871172 is four bytes past the task address used above, where core begins if stack_last takes
// four bytes.
const char kNestedMemberAddress[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_ExpressionEval", "params" : {"context":1,"expression":"&((struct RIMU_OBJECT_STRUCT *)536871172)->created.next","valueType":11,"searchFlag":0}, "id" : 44 })";

// Through the host-call function, as the plugin reaches the host in-process.
void serveThroughHostCall(benchmark::State &state, const char *request) {
    // The target stays owned here and the engine and link get plain pointers, so this order of
    // declaration matters: they are destroyed in reverse, link first and target last.
    std::unique_ptr<rimuhost::Inferior> target = makeTarget();
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::InProcessLink link(&engine, rimuhost::PluginEntries{});
    // hostCall takes just the request text and no link, so the link is activated before the first
    // call.
    link.activate();
    // One untimed call checks the answer first, since otherwise a quickly refused request would be
    // measured as a good rate. The null test must come before the string is built.
    const char *answer = rimuhost::hostCall(request);
    if (answer == nullptr || std::string(answer).find("\"return\":0") == std::string::npos) {
        state.SkipWithError("the request is not served");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rimuhost::hostCall(request));
    }
    // One item per iteration makes the library report items_per_second, the counter that
    // RateReporter looks up.
    state.SetItemsProcessed(state.iterations());
}

void BM_MemoryRead(benchmark::State &state) {
    serveThroughHostCall(state, kMemoryRead);
}
void BM_MemberAddressEval(benchmark::State &state) {
    serveThroughHostCall(state, kMemberAddress);
}
void BM_NestedMemberAddressEval(benchmark::State &state) {
    serveThroughHostCall(state, kNestedMemberAddress);
}

BENCHMARK(BM_MemoryRead);
BENCHMARK(BM_MemberAddressEval);
BENCHMARK(BM_NestedMemberAddressEval);

// The one figure with a target: memory reads served per second on one core.
constexpr double kTargetReadsPerSecond = 500000;

// Prints the usual table and keeps the memory-read rate (the median when repeated).
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_name.function_name != "BM_MemoryRead") {
                continue;
            }
            // Without repetitions the single iteration run counts. With five repetitions, the five
            // iteration runs are passed over and the median aggregate supplies the rate.
            bool plain = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            auto rate = run.counters.find("items_per_second");
            if ((plain || median) && rate != run.counters.end()) {
                readsPerSecond = rate->second;
            }
        }
    }
    // Stays 0 when no memory-read rate was reported, for example when a filter leaves that
    // benchmark out; main then prints no target row.
    double readsPerSecond = 0;
};

} // namespace

int main(int argc, char **argv) {
    // Initialize takes the library's own flags out of argv, so whatever is left after the program
    // name is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.readsPerSecond > 0) {
        // The target of 500000 reads per second allows 2 microseconds for each call.
        bool met = reporter.readsPerSecond >= kTargetReadsPerSecond;
        std::printf(
            "\n| measured | figure | target | met |\n|---|---|---|---|\n"
            "| tarnsim in-process memory reads per second, one core | %.0f | >= %.0f | %s |\n",
            reporter.readsPerSecond, kTargetReadsPerSecond, met ? "yes" : "no");
    }
    // A missed target shows as "no" in the row and does not change the exit code.
    return 0;
}
