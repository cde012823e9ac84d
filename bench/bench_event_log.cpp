// The event log on the hot path: the cost of one entry, and the heap blocks it takes (none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "os_aware/event_log/event_log.h"
#include "base/gen.h"

namespace {

// A plugin request as the transport logs it on every write.
const char kMessage[] =
    "{ \"jsonrpc\" : \"2.0\", \"method\" : \"OSA_Service_MemoryRead\", \"params\" : { "
    "\"context\" : 1, \"memSpace\" : 0, \"address\" : 536875232, \"size\" : 96, \"coreId\" : 0 "
    "}, \"id\" : 1234 }";

// Runs the entry once before counting, so that the history's own first allocation is not
// charged to the entries.
template <typename Entry> void Measure(benchmark::State &state, Entry entry) {
    entry();
    uint64_t before = gen_test_allocation_count();
    for (auto _ : state) {
        entry();
    }
    uint64_t blocks = gen_test_allocation_count() - before;
    state.counters["allocs_per_entry"] = double(blocks) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_EventLog_Text(benchmark::State &state) {
    Measure(state, [] { EventLogText("OSA__JSON__Write", kMessage); });
}
BENCHMARK(BM_EventLog_Text);

void BM_EventLog_Printf(benchmark::State &state) {
    Measure(state, [] {
        EventLogPrintf("OSA__Info", "Read %I64d bytes at 0x%I64x for context %d", int64_t(96),
                       int64_t(0x200010e0), 1);
    });
}
BENCHMARK(BM_EventLog_Printf);

void BM_EventLog_TimedScope(benchmark::State &state) {
    Measure(state, [] {
        EventLogTimedScope scope(EventLogPluginTimeScope(),
                                 "MemRead(0x%I64x, count %I64d, size %I64d)", int64_t(0x200010e0),
                                 int64_t(96), int64_t(1));
    });
}
BENCHMARK(BM_EventLog_TimedScope);

// The least an entry can cost: its bytes and a time stamp copied into a ring of the same size.
void BM_EventLog_CopyBaseline(benchmark::State &state) {
    static char ring[256 * 1024];
    size_t position = 0;
    const size_t length = sizeof kMessage - 1;
    for (auto _ : state) {
        if (position + length + 8 > sizeof ring) {
            position = 0;
        }
        int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(ring + position, &now, sizeof now);
        std::memcpy(ring + position + 8, kMessage, length);
        position += length + 8;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EventLog_CopyBaseline);

// The least a timed scope can cost: its label, as the dump shows it, copied into a ring with
// the time stamps of its begin and its end.
void BM_EventLog_LabelCopyBaseline(benchmark::State &state) {
    static char ring[256 * 1024];
    static const char kLabel[] = "MemRead(0x200010e0, count 96, size 1)";
    size_t position = 0;
    const size_t length = sizeof kLabel - 1;
    for (auto _ : state) {
        if (position + length + 16 > sizeof ring) {
            position = 0;
        }
        int64_t begin = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(ring + position, &begin, sizeof begin);
        std::memcpy(ring + position + 8, kLabel, length);
        int64_t end = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(ring + position + 8 + length, &end, sizeof end);
        position += length + 16;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EventLog_LabelCopyBaseline);

// The formatting an entry needs, into a buffer on the stack.
void BM_EventLog_FormatBaseline(benchmark::State &state) {
    char text[128];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "Read %lld bytes at 0x%llx for context %d", 96LL,
                      0x200010e0LL, 1);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EventLog_FormatBaseline);

const bench::Comparison kComparisons[] = {
    {"BM_EventLog_Text", "BM_EventLog_CopyBaseline", "event-log text entry vs ring copy", 0},
    {"BM_EventLog_Printf", "BM_EventLog_FormatBaseline", "event-log printf entry vs snprintf", 0},
    {"BM_EventLog_TimedScope", "BM_EventLog_LabelCopyBaseline",
     "event-log timed scope vs copy of its label", 1.5},
    {"BM_EventLog_TimedScope", "BM_EventLog_FormatBaseline", "event-log timed scope vs snprintf",
     0},
};

// Entries are made on every message in both directions: they must not touch the heap.
const bench::Limit kLimits[] = {
    {"BM_EventLog_Text", "allocs_per_entry", "heap blocks per text entry", 0, 1, "blocks"},
    {"BM_EventLog_Printf", "allocs_per_entry", "heap blocks per printf entry", 0, 1, "blocks"},
    {"BM_EventLog_TimedScope", "allocs_per_entry", "heap blocks per timed scope", 0, 1, "blocks"},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons), kLimits,
                                std::size(kLimits));
}
