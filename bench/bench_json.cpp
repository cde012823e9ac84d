// JSON speed: parse plus compact write of a demo session's messages with the plugin's reader
// and writer, nlohmann-json and RapidJSON.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_rapidjson.h"
#include "bench/bench_support.h"
#include "simple_json/json.h"

namespace {

// Times a parse and a write of the same messages with three JSON libraries. The corpus is loaded
// once, on first use, and shared, so each library gets the same texts in the same order. Each
// benchmark fetches it before its timing loop, then hands its totals to one shared helper, and the
// main function pairs the plugin's figures with those of the other two.
struct Corpus {
    std::vector<std::string> texts;
    size_t bytes = 0;
};

// Every message of one demo session, in both directions: the committed demo recording, or
// the same session recorded here when the tree has none.
const Corpus &DemoCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        std::string path = bench::WorkDir() + "/json_demo.rec";
        std::string error;
        std::vector<bench::RecordMessage> messages;
        // The committed recording is tried first. Only if it can't be loaded does the right side
        // of the && run, which records a session and loads that one instead.
        if (!bench::LoadRecord(RIMU_SOURCE_DIR "/examples/demo_session.rec", &messages) &&
            (!bench::RecordSessions("demo", 1, 0, 0, path, &error) ||
             !bench::LoadRecord(path, &messages))) {
            std::fprintf(stderr, "bench_json: no demo recording: %s\n", error.c_str());
            std::exit(1);
        }
        for (const bench::RecordMessage &m : messages) {
            c.texts.push_back(m.text);
            c.bytes += m.text.size();
        }
        return c;
    }();
    return corpus;
}

void Account(benchmark::State &state, const Corpus &corpus) {
    // One item is one message: 50 iterations over 200 messages count as 10,000 items. Called after
    // the loop, when the iteration count is final.
    state.SetItemsProcessed(int64_t(state.iterations() * corpus.texts.size()));
    state.SetBytesProcessed(int64_t(state.iterations() * corpus.bytes));
    state.counters["messages"] = double(corpus.texts.size());
}

void BM_Json_Plugin(benchmark::State &state) {
    const Corpus &corpus = DemoCorpus();
    JsonOutput out{};
    JsonOutput error{};
    for (auto _ : state) {
        for (const std::string &text : corpus.texts) {
            JsonValue *tree = json_parse(text.c_str(), &error);
            json_output_clear(&out);
            json_write(&out, tree);
            benchmark::DoNotOptimize(out.text);
            // The tree is freed inside the timed loop, so its release counts here just as the
            // nlohmann tree's destructor counts there.
            json_free(tree);
        }
    }
    json_output_free(&out);
    json_output_free(&error);
    Account(state, corpus);
}
BENCHMARK(BM_Json_Plugin);

void BM_Json_Nlohmann(benchmark::State &state) {
    const Corpus &corpus = DemoCorpus();
    for (auto _ : state) {
        for (const std::string &text : corpus.texts) {
            // No callback, and false turns exceptions off: bad input would give a discarded value
            // instead of a throw.
            nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
            std::string out = tree.dump();
            benchmark::DoNotOptimize(out.data());
        }
    }
    Account(state, corpus);
}
BENCHMARK(BM_Json_Nlohmann);

void BM_Json_RapidJson(benchmark::State &state) {
    const Corpus &corpus = DemoCorpus();
    // Static because the object holds its 64 KiB pool buffer inline, which would otherwise sit on
    // the stack.
    static RapidJsonPass pass;
    for (auto _ : state) {
        pass.run(corpus.texts);
    }
    Account(state, corpus);
}
BENCHMARK(BM_Json_RapidJson);

// The strings must match the registered function names, so renaming a benchmark means changing
// them here too.
const bench::Comparison kComparisons[] = {
    {"BM_Json_Plugin", "BM_Json_Nlohmann", "JSON parse+write vs nlohmann-json", 1.0 / 3},
    {"BM_Json_Plugin", "BM_Json_RapidJson", "JSON parse+write vs RapidJSON", 1.5},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons));
}
