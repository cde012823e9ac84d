// Recordings for the benchmarks, and the reporter that prints the ratios against baselines.
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/link/in_process_link.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "tarnsim/model/targets.h"

namespace bench {

namespace {

// The recording itself; runs in a child process so that the plugin starts fresh there.
bool RecordInThisProcess(const char *targetName, int minSessions, int64_t minLines, int nestEvery,
                         const std::string &path, std::string *error) {
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget(targetName);
    if (!target) {
        *error = std::string("no target ") + targetName;
        return false;
    }
    rimuhost::Recorder recorder;
    if (!recorder.open(path, false, error)) {
        return false;
    }
    rimuhost::ServiceEngine engine(target.get());
    rimuhost::InProcessLink link(&engine, rimuhost::linkedPluginEntries());
    link.setRecorder(&recorder);
    link.activate();
    rimuhost::SessionOptions options;
    options.nestEvery = nestEvery;
    options.pluginPath = "rimu_osa";
    // Every request in either direction is one line, its answer another.
    for (int i = 0; i < minSessions || 2 * (link.hostRequests() + link.pluginRequests()) < minLines;
         ++i) {
        rimuhost::SessionReport report;
        if (!rimuhost::runSession(link, *target, options, &report)) {
            *error = "the plugin misbehaved: " + link.misbehaviour();
            return false;
        }
    }
    recorder.close();
    return true;
}

} // namespace

bool RecordSessions(const char *targetName, int minSessions, int64_t minLines, int nestEvery,
                    const std::string &path, std::string *error) {
    // A fresh plugin per recording, as rimu_osa -file has: its request ids start at 0.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        std::string childError;
        bool recorded =
            RecordInThisProcess(targetName, minSessions, minLines, nestEvery, path, &childError);
        if (!recorded) {
            std::fprintf(stderr, "recording %s: %s\n", targetName, childError.c_str());
        }
        std::fflush(nullptr);
        ::_exit(recorded ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = std::string("recording ") + targetName + " failed";
        return false;
    }
    return true;
}

std::string WorkDir() {
    std::string dir = RIMU_BENCH_WORK_DIR;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

namespace {

// Passes every run to the console and keeps the time per iteration of each.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With repetitions the median stands for the benchmark; it is steadier on a
            // shared machine than any single run.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
                continue;
            }
            Kept &kept = kept_[run.run_name.str()];
            if (kept.fromMedian && !median) {
                continue;
            }
            kept.fromMedian = median;
            // In-process work is compared by processor time, which a busy machine disturbs
            // less; whatever waits on other processes by the wall clock.
            // (a manual time is a wall-clock time the benchmark measured itself).
            bool wall =
                run.run_name.time_type == "real_time" || run.run_name.time_type == "manual_time";
            double perIteration = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            kept.seconds = perIteration / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto &[name, counter] : run.counters) {
                kept.counters[name] = counter.value;
            }
        }
    }

    struct Kept {
        double seconds = 0;
        bool fromMedian = false;
        std::map<std::string, double> counters;
    };
    const Kept *find(const char *name) const {
        auto it = kept_.find(name);
        return it == kept_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, Kept> kept_;
};

std::string FormatTime(double seconds) {
    static const struct {
        double scale;
        const char *unit;
    } kUnits[] = {{1, "s"}, {1e3, "ms"}, {1e6, "us"}, {1e9, "ns"}};
    char text[64];
    for (const auto &u : kUnits) {
        if (seconds * u.scale >= 1 || u.scale == 1e9) {
            std::snprintf(text, sizeof text, "%.3g %s", seconds * u.scale, u.unit);
            break;
        }
    }
    return text;
}

} // namespace

int RunWithRatios(int argc, char **argv, const Comparison *comparisons, size_t count,
                  const Limit *limits, size_t limitCount) {
    // A figure and its baseline are measured at different moments; five repetitions in random
    // order, of which the medians are compared, spread a shared machine's load over both.
    // Options given on the command line come later and win.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    std::vector<char *> args = {argv[0], repetitions, interleaving, aggregatesOnly};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-44s %-12s %-12s %-8s %-8s %s\n", "ratio (figure / baseline)", "figure",
                "baseline", "ratio", "target", "met");
    for (size_t i = 0; i < count; ++i) {
        const Comparison &c = comparisons[i];
        const RatioReporter::Kept *figure = reporter.find(c.figure);
        const RatioReporter::Kept *baseline = reporter.find(c.baseline);
        if (figure == nullptr || baseline == nullptr || baseline->seconds <= 0) {
            continue;
        }
        double ratio = figure->seconds / baseline->seconds;
        char target[32] = "-";
        const char *met = "-";
        if (c.target > 0) {
            std::snprintf(target, sizeof target, "<= %.3g", c.target);
            met = ratio <= c.target ? "yes" : "NO";
        }
        std::printf("%-44s %-12s %-12s %-8.3f %-8s %s\n", c.what,
                    FormatTime(figure->seconds).c_str(), FormatTime(baseline->seconds).c_str(),
                    ratio, target, met);
    }
    for (size_t i = 0; i < limitCount; ++i) {
        const Limit &l = limits[i];
        const RatioReporter::Kept *kept = reporter.find(l.benchmark);
        if (kept == nullptr || kept->counters.count(l.counter) == 0) {
            continue;
        }
        double value = kept->counters.at(l.counter) / l.scale;
        char figure[32];
        char target[32] = "-";
        const char *met = "-";
        std::snprintf(figure, sizeof figure, "%.3g %s", value, l.unit);
        if (l.limit >= 0) {
            std::snprintf(target, sizeof target, "<= %.3g %s", l.limit, l.unit);
            met = value <= l.limit ? "yes" : "NO";
        }
        std::printf("%-44s %-12s %-12s %-8s %-8s %s\n", l.what, figure, "-", "-", target, met);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace bench
