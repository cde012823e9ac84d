// Playback speed: rimu_osa -file on a recording of at least 100,000 lines, against reading the
// same file line by line and comparing each plugin line with a stored copy.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_rapidjson.h"
#include "bench/bench_support.h"

namespace {

// Measures how long the plugin's executable takes to play back a long recorded session, and sets
// two baselines beside it. The recording is made once, on first use, then loaded back into memory.
// The plugin and the line compare both read the file itself, while the JSON floor works on the
// loaded texts. All three report the recording's message count as items, so their rates can be
// compared.
constexpr int64_t kRecordLines = 100000;

struct LongRecording {
    std::string path;
    std::vector<std::string> pluginLines; // the stored copies of the baseline
    std::vector<std::string> messages;    // every message, for the JSON floor
    size_t lines = 0;
};

const LongRecording &DemoRecording() {
    static LongRecording recording = [] {
        LongRecording r;
        r.path = bench::WorkDir() + "/playback_100k.rec";
        std::string error;
        std::vector<bench::RecordMessage> messages;
        if (!bench::RecordSessions("demo", 1, kRecordLines, 0, r.path, &error) ||
            !bench::LoadRecord(r.path, &messages)) {
            std::fprintf(stderr, "bench_playback: no recording: %s\n", error.c_str());
            std::exit(1);
        }
        for (const bench::RecordMessage &m : messages) {
            r.messages.push_back(m.text);
            // Kept in file order, since the line compare finds its stored copy by counting plugin
            // lines.
            if (!m.fromHost) {
                r.pluginLines.push_back(m.text);
            }
        }
        r.lines = messages.size();
        return r;
    }();
    return recording;
}

void BM_Playback_Plugin(benchmark::State &state) {
    const LongRecording &recording = DemoRecording();
    // Opened once and shared by every child, so that opening it is not timed.
    int devNull = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        bench::Child child;
        int exitCode = -1;
        // Each iteration starts a fresh process and waits for it to end, so start-up and exit are
        // part of the time. A non-zero exit code ends the benchmark with an error.
        if (!bench::SpawnChild({RIMU_OSA_EXE, "-file", recording.path}, devNull, devNull, &child) ||
            !bench::WaitChild(&child, &exitCode) || exitCode != 0) {
            state.SkipWithError("the recording did not play back");
            break;
        }
    }
    ::close(devNull);
    state.SetItemsProcessed(int64_t(state.iterations() * recording.lines));
    state.counters["lines"] = double(recording.lines);
}
// The work is done in a child process, whose processor time is not counted as this one's, so
// wall-clock time is used.
BENCHMARK(BM_Playback_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Playback_LineCompareBaseline(benchmark::State &state) {
    const LongRecording &recording = DemoRecording();
    // getline allocates this buffer and grows it as needed; it is reused for all passes and freed
    // once after the loop.
    char *line = nullptr;
    size_t capacity = 0;
    size_t mismatches = 0;
    for (auto _ : state) {
        FILE *file = std::fopen(recording.path.c_str(), "r");
        size_t next = 0;
        ssize_t length = 0;
        while ((length = ::getline(&line, &capacity, file)) > 0) {
            // The line ending must go before the lengths are compared: "ab\r\n" has length 4 and
            // is cut to 2.
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
                line[--length] = '\0';
            }
            // The prefix is 8 characters long. Other lines are read but not compared, and next
            // moves only on plugin lines, so the nth one meets the nth stored copy.
            if (std::strncmp(line, "PLUGIN: ", 8) == 0) {
                const std::string &stored = recording.pluginLines[next++];
                // Lengths are compared first, so memcmp runs only on equal sizes: a 58-character
                // line needs a stored text of 50.
                mismatches += size_t(length - 8) != stored.size() ||
                              std::memcmp(line + 8, stored.data(), stored.size()) != 0;
            }
        }
        std::fclose(file);
    }
    std::free(line);
    if (mismatches != 0) {
        state.SkipWithError("the stored copies differ from the file");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * recording.lines));
}
BENCHMARK(BM_Playback_LineCompareBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// What any plugin must at least do: read every message of the file once and write every one
// once, here with RapidJSON at its fastest. Shows how much of the plugin's time the
// protocol's own JSON work takes.
void BM_Playback_RapidJsonFloor(benchmark::State &state) {
    const LongRecording &recording = DemoRecording();
    static RapidJsonPass pass;
    for (auto _ : state) {
        // The texts are already in memory, so no file reading is timed here.
        pass.run(recording.messages);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * recording.lines));
}
BENCHMARK(BM_Playback_RapidJsonFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Google Benchmark adds "/real_time" to the name of a benchmark that uses UseRealTime, so the
// names here need that suffix to match.
const bench::Comparison kComparisons[] = {
    {"BM_Playback_Plugin/real_time", "BM_Playback_RapidJsonFloor/real_time",
     "playback of 100,000 lines vs RapidJSON floor", 1.25},
    {"BM_Playback_Plugin/real_time", "BM_Playback_LineCompareBaseline/real_time",
     "playback of the same vs line compare", 0},
    {"BM_Playback_RapidJsonFloor/real_time", "BM_Playback_LineCompareBaseline/real_time",
     "RapidJSON read+write of the same vs compare", 0},
};

} // namespace

int main(int argc, char **argv) {
    return bench::RunWithRatios(argc, argv, kComparisons, std::size(kComparisons));
}
