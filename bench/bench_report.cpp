// Crash reports and triage: one report page from a core (the target opened, the plugin's
// session with every register, the report and its page), and rimu-triage over 100, 1,000 and
// 10,000 dumps of the test kernel's four crash kinds on two cores, with its peak memory.
//
// The sets come from tools/crash_dumps/make_crash_dumps.py: the four stops run once under QEMU
// and GDB, every set copied from them. Targets: a page under 50 ms; triage at least 200 dumps
// a second on two cores, under 300 MiB.
#include "host/link/in_process_link.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "host/real/real_inferior.h"
#include "host/report/real_report.h"
#include "host/report/report_html.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kWork = RIMU_BENCH_WORK_DIR;
const std::string kElf = std::string(RIMU_FW_DIR) + "/rimu_m32_frame.elf";
const std::string kStops = kWork + "/crash.stops";
constexpr double kPageTargetMs = 50;
constexpr double kTriageTargetPerSecond = 200;
constexpr double kTriageMemoryTargetMiB = 300;

int shell(const std::string &command) {
    std::fflush(nullptr);
    return std::system(command.c_str());
}

// The set of count dumps in work/crash_COUNT (the stops made the first time).
std::string crashSet(size_t count) {
    std::string out = kWork + "/crash_" + std::to_string(count);
    std::string command = "python3 " RIMU_SOURCE_DIR
                          "/tools/crash_dumps/make_crash_dumps.py --elf " +
                          kElf + " --out " + out + " --count " + std::to_string(count) +
                          " --raw-every 10 --plugin " RIMU_OSA_EXE;
    if (fs::exists(kStops + "/bus_fault/stop.core")) {
        command += " --stops " + kStops;
    }
    fs::create_directories(kWork);
    if (shell(command) != 0) {
        std::fprintf(stderr, "bench_report: the crash set could not be made\n");
        std::exit(1);
    }
    if (!fs::exists(kStops)) {
        fs::rename(out + ".stops", kStops);
    }
    return out;
}

void BM_ReportPageFromCore(benchmark::State &state) {
    crashSet(4);
    rimuhost::RealInferiorSource source;
    source.elfPath = kElf;
    source.corePath = kStops + "/stack_overflow/stop.core";
    size_t bytes = 0;
    for (auto _ : state) {
        rimuhost::RealInferior real;
        std::string error;
        if (!real.open(source, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        rimuhost::ServiceEngine engine(&real.target(), rimuhost::EngineSettings());
        rimuhost::InProcessLink link(&engine, rimuhost::linkedPluginEntries());
        link.activate("bench_report");
        rimuhost::SessionOptions options;
        options.allRegisters = true;
        rimuhost::SessionReport report;
        rimuhost::runSession(link, real.target(), options, &report);
        rimuhost::Json document;
        rimuhost::realInferiorReport(real, source, report, "bench_report", &document, &error);
        std::string page = rimuhost::crashReportHtml(document);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportPageFromCore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// rimu-triage as a child process on CPUs 0 and 1 only; its time and its largest process's
// peak resident memory (the parent or one of its two workers).
void BM_Triage(benchmark::State &state) {
    size_t count = static_cast<size_t>(state.range(0));
    std::string set = crashSet(count);
    std::string out = kWork + "/triage_" + std::to_string(count);
    double seconds = 0;
    long peakKiB = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            cpu_set_t two;
            CPU_ZERO(&two);
            CPU_SET(0, &two);
            CPU_SET(1, &two);
            sched_setaffinity(0, sizeof two, &two);
            execl(RIMU_TRIAGE_EXE, "rimu-triage", "--elf", kElf.c_str(), "--out", out.c_str(),
                  "--jobs", "2", set.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        peakKiB = usage.ru_maxrss;
        state.SetIterationTime(seconds);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("rimu-triage failed");
        }
    }
    double perSecond = static_cast<double>(count) / seconds;
    double peakMiB = static_cast<double>(peakKiB) / 1024.0;
    state.counters["dumps_per_s"] = perSecond;
    state.counters["largest_process_MiB"] = peakMiB;
    // At most three processes at once: the parent and two workers.
    state.counters["all_processes_MiB_at_most"] = 3 * peakMiB;
    std::printf("triage of %zu dumps on two cores: %.2f s, %.0f dumps/s (%.2fx the %.0f aimed "
                "at), largest process %.1f MiB, all at most %.1f MiB (%.2f of the %.0f MiB "
                "allowed)\n",
                count, seconds, perSecond, perSecond / kTriageTargetPerSecond,
                kTriageTargetPerSecond, peakMiB, 3 * peakMiB, 3 * peakMiB / kTriageMemoryTargetMiB,
                kTriageMemoryTargetMiB);
    fs::remove_all(set);
    fs::remove_all(out);
}
BENCHMARK(BM_Triage)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("report page target: under %.0f ms (see BM_ReportPageFromCore's time)\n",
                kPageTargetMs);
    benchmark::Shutdown();
    return 0;
}
