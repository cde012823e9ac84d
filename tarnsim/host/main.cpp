// The tarnsim command: one debugging session against the plugin, printed as an OS view.
#include "tarnsim/host/faults.h"
#include "tarnsim/host/process_link.h"
#include "tarnsim/host/recorder.h"
#include "tarnsim/host/service_engine.h"
#include "tarnsim/host/session.h"
#include "tarnsim/model/targets.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitOk = 0;
// Also returned when the plugin cannot be started.
constexpr int kExitMisbehaved = 1;
// Also returned when the record file cannot be opened.
constexpr int kExitUsage = 2;

// This is a printf format whose single %s takes the list of fault modes. A literal percent sign
// added here would have to be doubled.
const char kUsage[] =
    "Usage: tarnsim [options]\n"
    "Runs one debugging session against the OS-awareness plugin and prints what a debugger's\n"
    "OS view shows: one table per object type, the registers pc, sp and lr of every task, the\n"
    "current task, the messages the plugin displayed, and the requests served.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH       the plugin executable (default: the rimu_osa built beside tarnsim)\n"
    "  --target NAME       the simulated target (default: demo; see --list-targets)\n"
    "  --record FILE       write the conversation as a playback record file\n"
    "  --timestamps        start every record line with the time of day\n"
    "  --fault MODE[:FIRST[:COUNT]]\n"
    "                      spoil the host's answers from answer FIRST (default 1) on, COUNT of\n"
    "                      them (default 0: all); modes:\n"
    "%s"
    "  --fault-delay MS    the delay of the delay fault (default 200)\n"
    "  --timeout SECONDS   how long to wait for any message of the plugin (default 10)\n"
    "  --nest N            inject host requests into every N-th request of the plugin, so the\n"
    "                      plugin handles them nested inside its wait\n"
    "  --list-targets      list the simulated targets and exit\n"
    "  --help              show this text and exit\n"
    "\n"
    "Exit status: 0 when the plugin behaved, 1 when it misbehaved (a message that is not\n"
    "valid JSON, a crash, a hang past the timeout, an abnormal end), 2 for a usage error.\n"
    "Failed or missing answers are shown under Notes and do not change the exit status.\n";

// The mode lines come from kFaultModes, so a mode added to that table shows up in the help without
// a change here.
void printUsage(FILE *out) {
    std::string modes;
    for (size_t i = 0; i < tarnsim::kFaultModeCount; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "                        %-11s %s\n",
                      tarnsim::kFaultModes[i].name, tarnsim::kFaultModes[i].description);
        modes += line;
    }
    std::fprintf(out, kUsage, modes.c_str());
}

// Tries three places in turn: the path set at build time if it is executable, then a path relative
// to the running program, and last the bare name.
std::string defaultPluginPath() {
#ifdef TARNSIM_DEFAULT_PLUGIN
    if (::access(TARNSIM_DEFAULT_PLUGIN, X_OK) == 0) {
        return TARNSIM_DEFAULT_PLUGIN;
    }
#endif
    char self[PATH_MAX];
    // readlink writes no closing NUL, so one byte is held back for the one added below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "rimu_osa";
    }
    self[n] = '\0';
    std::string dir(self);
    // Keeps the last slash: /opt/x/host/tarnsim becomes /opt/x/host/, and the result is
    // /opt/x/host/../rimu_osa.
    dir.erase(dir.rfind('/') + 1);
    return dir + "../rimu_osa";
}

// Accepts a whole decimal number between min and max; "12x" and an empty text fail. A number too
// large for long comes back from strtol as LONG_MAX and fails the range test, as the limits passed
// here are lower. On failure *out keeps its value, so a default set before the call survives.
bool parseCount(const char *text, long min, long max, long *out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string pluginPath = defaultPluginPath();
    std::string targetName = "demo";
    std::string recordPath;
    bool timeStamps = false;
    tarnsim::FaultPlan plan;
    long timeoutSeconds = 10;
    // 0 stands for no --nest, as the option itself accepts only 1 and up.
    long nestEvery = 0;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It does not look at the content: after --plugin, even "--target" is taken as the path.
        // With no argument left it ends the program.
        auto value = [&](const char *option) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarnsim: %s needs a value\n", option);
                std::exit(kExitUsage);
            }
            return argv[++i];
        };
        // Acted on as soon as it is reached, so options after it are not checked, while an error
        // before it wins.
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return kExitOk;
        } else if (arg == "--list-targets") {
            size_t count = 0;
            const tarnsim::TargetEntry *entries = tarnsim::targetRegistry(&count);
            for (size_t t = 0; t < count; ++t) {
                std::printf("%-20s %s\n", entries[t].name, entries[t].description);
            }
            return kExitOk;
        } else if (arg == "--plugin") {
            pluginPath = value("--plugin");
        } else if (arg == "--target") {
            targetName = value("--target");
        } else if (arg == "--record") {
            recordPath = value("--record");
        } else if (arg == "--timestamps") {
            timeStamps = true;
        } else if (arg == "--fault") {
            std::string error;
            if (!tarnsim::parseFaultPlan(value("--fault"), &plan, &error)) {
                std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
                return kExitUsage;
            }
        } else if (arg == "--fault-delay") {
            long ms = 0;
            // At most ten minutes, which fits the int it is cast to.
            if (!parseCount(value("--fault-delay"), 0, 600000, &ms)) {
                std::fprintf(stderr, "tarnsim: --fault-delay needs milliseconds\n");
                return kExitUsage;
            }
            plan.delayMs = static_cast<int>(ms);
        } else if (arg == "--timeout") {
            if (!parseCount(value("--timeout"), 1, 3600, &timeoutSeconds)) {
                std::fprintf(stderr, "tarnsim: --timeout needs seconds from 1 to 3600\n");
                return kExitUsage;
            }
        } else if (arg == "--nest") {
            if (!parseCount(value("--nest"), 1, 1000000, &nestEvery)) {
                std::fprintf(stderr, "tarnsim: --nest needs a count from 1\n");
                return kExitUsage;
            }
        } else {
            std::fprintf(stderr, "tarnsim: unknown option %s (try --help)\n", arg.c_str());
            return kExitUsage;
        }
    }

    // Built after the whole command line is read, so the last --target counts, and an unknown name
    // is reported before the plugin is started.
    std::unique_ptr<tarnsim::Target> target = tarnsim::buildTarget(targetName);
    if (!target) {
        std::fprintf(stderr, "tarnsim: no target named \"%s\" (try --list-targets)\n",
                     targetName.c_str());
        return kExitUsage;
    }

    tarnsim::EngineSettings settings;
    // Everything up to the last slash: build/rimu_osa gives build/. For a bare name rfind returns
    // npos, adding 1 wraps to 0, and the empty result is replaced by "." below.
    std::string pluginDir = pluginPath.substr(0, pluginPath.rfind('/') + 1);
    // The order matters: a search limited to the distribution folder looks only at the first
    // entry, which has to be the plugin's own folder.
    settings.configDirs = {pluginDir.empty() ? "." : pluginDir, "."};
    // The engine works on the target through a plain pointer. Locals are destroyed in reverse
    // order, so target, declared earlier, outlives it.
    tarnsim::ServiceEngine engine(target.get(), settings);
    tarnsim::ProcessLink link(&engine);
    // At most 3600 seconds, so the product of 3600000 fits an int.
    link.setTimeoutMs(static_cast<int>(timeoutSeconds * 1000));
    link.setFaultPlan(plan);

    tarnsim::Recorder recorder;
    if (!recordPath.empty()) {
        std::string error;
        if (!recorder.open(recordPath, timeStamps, &error)) {
            std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
            return kExitUsage;
        }
        link.setRecorder(&recorder);
    }

    std::string error;
    // Everything the link needs, such as the fault plan and the recorder, is set before this call,
    // so the conversation is covered from its start.
    if (!link.start(pluginPath, {}, {}, &error)) {
        std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
        return kExitMisbehaved;
    }

    tarnsim::SessionOptions options;
    options.nestEvery = static_cast<int>(nestEvery);
    options.pluginPath = pluginPath;
    tarnsim::SessionReport report;
    // Holds the verdict on the plugin; the steps below can only turn it to false.
    bool behaved = tarnsim::runSession(link, *target, options, &report);

    int exitCode = 0;
    std::string endError;
    // Only a link the session left open is finished here. A failure to finish counts as
    // misbehaviour and is added to the notes.
    if (!link.ended() && !link.finish(&exitCode, &endError)) {
        report.notes.push_back(endError);
        behaved = false;
    } else if (!link.ended() && exitCode != 0) {
        report.notes.push_back("the plugin ended with exit code " + std::to_string(exitCode));
        behaved = false;
    }
    // Text on standard error is shown but does not change the verdict.
    if (!link.process().errorText().empty()) {
        report.notes.push_back("the plugin's standard error:\n" + link.process().errorText());
    }
    // Puts the number of spoilt answers beside the number seen, so the reader can tell whether the
    // fault was reached at all.
    if (plan.mode != tarnsim::FaultMode::None) {
        report.notes.push_back("fault " + std::string(tarnsim::faultModeName(plan.mode)) +
                               " spoilt " + std::to_string(link.faults().faultsInjected()) +
                               " of " + std::to_string(link.faults().answersSeen()) + " answers");
    }
    if (report.nestedRequests > 0) {
        report.notes.push_back(std::to_string(report.nestedRequests) +
                               " host requests were injected while the plugin waited");
    }
    // The notes must be complete by now, as the report is printed once. It goes to stdout, while
    // errors of the command itself go to stderr.
    tarnsim::printReport(report, link, stdout);
    recorder.close();
    return behaved ? kExitOk : kExitMisbehaved;
}
