// Speed of the simulated host in-process: memory reads and member-address evaluations.
#include "tarnsim/host/in_process_link.h"
#include "tarnsim/host/service_engine.h"
#include "tarnsim/model/target.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A target with a kernel-like task structure whose header member is nested.
std::unique_ptr<tarnsim::Target> makeTarget() {
    auto target = std::make_unique<tarnsim::Target>();
    target->memory().map(0x20000000, 0x10000);
    tarnsim::TypeTable &types = target->types();
    const tarnsim::CType *word = types.base("unsigned int");
    tarnsim::CType *header = types.aggregate("RIMU_OBJECT_STRUCT", false);
    tarnsim::CType *links = types.aggregate("RIMU_LINKS", false);
    types.addMember(links, "next", types.pointerTo(header));
    types.addMember(links, "prev", types.pointerTo(header));
    types.finish(links);
    types.addMember(header, "name", types.pointerTo(types.base("char")));
    types.addMember(header, "created", links);
    types.finish(header);
    tarnsim::CType *task = types.aggregate("RIMU_TASK_STRUCT", false);
    types.addMember(task, "stack_last", word);
    types.addMember(task, "core", header);
    types.addMember(task, "stack_start", word);
    types.addMember(task, "stack_size", word);
    types.finish(task);
    types.typedefName("RIMU_TASK", task);
    return target;
}

const char kMemoryRead[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_MemoryRead", "params" : {"context":1,"memorySpace":4,"address":536871168,"count":4}, "id" : 42 })";
const char kMemberAddress[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_ExpressionEval", "params" : {"context":1,"expression":"&((RIMU_TASK *)536871168)->stack_size","valueType":11,"searchFlag":0}, "id" : 43 })";
const char kNestedMemberAddress[] =
    R"({ "jsonrpc" : "2.0", "method" : "OSA_Service_ExpressionEval", "params" : {"context":1,"expression":"&((struct RIMU_OBJECT_STRUCT *)536871172)->created.next","valueType":11,"searchFlag":0}, "id" : 44 })";

// Through the host-call function, as the plugin reaches the host in-process.
void serveThroughHostCall(benchmark::State &state, const char *request) {
    std::unique_ptr<tarnsim::Target> target = makeTarget();
    tarnsim::ServiceEngine engine(target.get());
    tarnsim::InProcessLink link(&engine, tarnsim::PluginEntries{});
    link.activate();
    const char *answer = tarnsim::hostCall(request);
    if (answer == nullptr || std::string(answer).find("\"return\":0") == std::string::npos) {
        state.SkipWithError("the request is not served");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnsim::hostCall(request));
    }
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

} // namespace

BENCHMARK_MAIN();
