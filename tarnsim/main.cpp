// The tarnsim command: one debugging session against the plugin, printed as an OS view.
#include "host/engine/command_line.h"
#include "host/engine/faults.h"
#include "host/engine/os_view.h"
#include "host/engine/plugin_check.h"
#include "host/engine/process_link.h"
#include "host/engine/progress.h"
#include "host/engine/recorder.h"
#include "host/engine/service_engine.h"
#include "host/engine/session.h"
#include "tarnsim/model/targets.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitMisbehaved = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 3;

const char kVersion[] = "tarnsim 1.0, the simulated host of rimu-osa\n";

const char kUsage[] =
    "Usage: tarnsim [options]\n"
    "Runs one debugging session against the OS-awareness plugin and prints what a debugger's\n"
    "OS view shows: one table per object type, the registers pc, sp and lr of every task, the\n"
    "current task, the messages the plugin displayed, and the requests served.\n"
    "\n"
    "Options (a value follows as --name value or --name=value):\n"
    "  --plugin PATH       the plugin executable (default: the rimu_osa built beside tarnsim)\n"
    "  --target NAME       the simulated target (default: demo; see --list-targets)\n"
    "  --record FILE       write the conversation as a playback record file\n"
    "  --timestamps        start every record line with the time of day\n"
    "  --fault MODE[:FIRST[:COUNT]]\n"
    "                      spoil the host's answers from answer FIRST (default 1) on, COUNT of\n"
    "                      them (default 0: all); modes:\n"
    "%s"
    "  --fault-delay MS    the delay of the delay fault (default %d)\n"
    "  --timeout SECONDS   how long to wait for any message of the plugin (default 10)\n"
    "  --nest N            inject host requests into every N-th request of the plugin, so the\n"
    "                      plugin handles them nested inside its wait\n"
    "  --event-log DIR     have the plugin write its event log into DIR at the end\n"
    "  --wide              show every column, however wide the terminal (tables otherwise fit\n"
    "                      the terminal, or $COLUMNS when the output is no terminal)\n"
    "  --json              print the whole view as one JSON document\n"
    "  --list-targets      list the simulated targets and exit\n"
    "  --version           show the version and exit\n"
    "  --help              show this text and exit\n"
    "\n"
    "Exit status: 0 when the plugin behaved, 1 when it misbehaved (a message that is not\n"
    "valid JSON, a crash, a hang past the timeout, an abnormal end), 2 for a usage error,\n"
    "3 when the plugin cannot be found or started.\n"
    "Failed or missing answers are shown under Notes and do not change the exit status.\n";

void printUsage(FILE *out) {
    std::string modes;
    for (size_t i = 0; i < rimuhost::kFaultModeCount; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "                        %-11s %s\n",
                      rimuhost::kFaultModes[i].name, rimuhost::kFaultModes[i].description);
        modes += line;
    }
    std::fprintf(out, kUsage, modes.c_str(), rimuhost::FaultPlan().delayMs);
}

void listTargets() {
    size_t count = 0;
    const rimuhost::TargetEntry *entries = rimuhost::targetRegistry(&count);
    for (size_t t = 0; t < count; ++t) {
        std::string mark = rimuhost::targetMark(entries[t]);
        std::printf("%-20s %s%s%s\n", entries[t].name, entries[t].description,
                    mark.empty() ? "" : "  ", mark.c_str());
    }
}

// The plugin beside tarnsim (an installed bin/), else the one built with it, else the build
// tree's layout (tarnsim/tarnsim beside rimu_osa).
std::string defaultPluginPath() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir;
    if (n > 0) {
        self[n] = '\0';
        dir = self;
        dir.erase(dir.rfind('/') + 1);
        if (::access((dir + "rimu_osa").c_str(), X_OK) == 0) {
            return dir + "rimu_osa";
        }
    }
#ifdef TARNSIM_DEFAULT_PLUGIN
    if (::access(TARNSIM_DEFAULT_PLUGIN, X_OK) == 0) {
        return TARNSIM_DEFAULT_PLUGIN;
    }
#endif
    return dir.empty() ? "rimu_osa" : dir + "../rimu_osa";
}

struct Settings {
    std::string pluginPath = defaultPluginPath();
    std::string targetName = "demo";
    std::string recordPath;
    bool timeStamps = false;
    rimuhost::FaultPlan plan;
    long timeoutSeconds = 10;
    long nestEvery = 0;
    std::string eventLogDir;
    bool wide = false;
    bool json = false;
};

enum OptionCode {
    kOptPlugin = 256,
    kOptTarget,
    kOptRecord,
    kOptTimestamps,
    kOptFault,
    kOptFaultDelay,
    kOptTimeout,
    kOptNest,
    kOptEventLog,
    kOptWide,
    kOptJson,
    kOptListTargets,
    kOptVersion,
};

const option kOptions[] = {
    {"plugin", required_argument, nullptr, kOptPlugin},
    {"target", required_argument, nullptr, kOptTarget},
    {"record", required_argument, nullptr, kOptRecord},
    {"timestamps", no_argument, nullptr, kOptTimestamps},
    {"fault", required_argument, nullptr, kOptFault},
    {"fault-delay", required_argument, nullptr, kOptFaultDelay},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"nest", required_argument, nullptr, kOptNest},
    {"event-log", required_argument, nullptr, kOptEventLog},
    {"wide", no_argument, nullptr, kOptWide},
    {"json", no_argument, nullptr, kOptJson},
    {"list-targets", no_argument, nullptr, kOptListTargets},
    {"version", no_argument, nullptr, kOptVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// -1 to go on with the session, else the exit code to end with at once.
int parseOptions(int argc, char **argv, Settings *s) {
    opterr = 0; // the messages below name the option as the user wrote it
    for (;;) {
        int code = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (code == -1) {
            break;
        }
        switch (code) {
        case 'h':
            printUsage(stdout);
            return kExitOk;
        case kOptVersion:
            std::fputs(kVersion, stdout);
            return kExitOk;
        case kOptListTargets:
            listTargets();
            return kExitOk;
        case kOptPlugin:
            s->pluginPath = optarg;
            break;
        case kOptTarget:
            s->targetName = optarg;
            break;
        case kOptRecord:
            s->recordPath = optarg;
            break;
        case kOptTimestamps:
            s->timeStamps = true;
            break;
        case kOptFault: {
            std::string error;
            if (!rimuhost::parseFaultPlan(optarg, &s->plan, &error)) {
                std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
                return kExitUsage;
            }
            break;
        }
        case kOptFaultDelay: {
            long ms = 0;
            if (!rimuhost::parseCount(optarg, 0, 600000, &ms)) {
                std::fprintf(stderr, "tarnsim: --fault-delay needs milliseconds\n");
                return kExitUsage;
            }
            s->plan.delayMs = static_cast<int>(ms);
            break;
        }
        case kOptTimeout:
            if (!rimuhost::parseCount(optarg, 1, 3600, &s->timeoutSeconds)) {
                std::fprintf(stderr, "tarnsim: --timeout needs seconds from 1 to 3600\n");
                return kExitUsage;
            }
            break;
        case kOptNest:
            if (!rimuhost::parseCount(optarg, 1, 1000000, &s->nestEvery)) {
                std::fprintf(stderr, "tarnsim: --nest needs a count from 1\n");
                return kExitUsage;
            }
            break;
        case kOptEventLog:
            if (*optarg == '\0') {
                std::fprintf(stderr, "tarnsim: --event-log needs a folder\n");
                return kExitUsage;
            }
            s->eventLogDir = optarg;
            break;
        case kOptWide:
            s->wide = true;
            break;
        case kOptJson:
            s->json = true;
            break;
        case ':':
            std::fprintf(stderr, "tarnsim: %s needs a value\n", argv[optind - 1]);
            return kExitUsage;
        default:
            std::fprintf(stderr, "tarnsim: unknown option %s (try --help)\n", argv[optind - 1]);
            return kExitUsage;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "tarnsim: unexpected argument %s (try --help)\n", argv[optind]);
        return kExitUsage;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    int early = parseOptions(argc, argv, &s);
    if (early >= 0) {
        return early;
    }

    std::unique_ptr<rimuhost::Target> target = rimuhost::buildTarget(s.targetName);
    if (!target) {
        std::fprintf(stderr, "tarnsim: no target named \"%s\" (try --list-targets)\n",
                     s.targetName.c_str());
        return kExitUsage;
    }
    std::string error;
    if (!rimuhost::checkPluginPath(s.pluginPath, &error)) {
        std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
        return kExitNoPlugin;
    }

    rimuhost::EngineSettings settings;
    std::string pluginDir = s.pluginPath.substr(0, s.pluginPath.rfind('/') + 1);
    settings.configDirs = {pluginDir.empty() ? "." : pluginDir, "."};
    rimuhost::ServiceEngine engine(target.get(), settings);
    rimuhost::ProcessLink link(&engine);
    link.setTimeoutMs(static_cast<int>(s.timeoutSeconds * 1000));
    link.setFaultPlan(s.plan);
    rimuhost::Progress progress(stderr, ::isatty(STDERR_FILENO) != 0);
    link.setProgressHook([&progress, &engine](const rimuhost::PluginLink &l) {
        progress.update(engine.requestsServed(), l.hostRequests());
    });

    rimuhost::Recorder recorder;
    if (!s.recordPath.empty()) {
        if (!recorder.open(s.recordPath, s.timeStamps, &error)) {
            std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
            return kExitUsage;
        }
        link.setRecorder(&recorder);
    }

    if (!link.start(s.pluginPath, {}, {}, &error)) {
        std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
        return kExitNoPlugin;
    }

    rimuhost::SessionOptions options;
    options.nestEvery = static_cast<int>(s.nestEvery);
    options.pluginPath = s.pluginPath;
    options.eventLogDir = s.eventLogDir;
    rimuhost::SessionReport report;
    bool behaved = rimuhost::runSession(link, *target, options, &report);
    progress.finish();

    if (!rimuhost::finishChildPlugin(link, &report.notes)) {
        behaved = false;
    }
    if (s.plan.mode != rimuhost::FaultMode::None) {
        report.notes.push_back("fault " + std::string(rimuhost::faultModeName(s.plan.mode)) +
                               " spoilt " + std::to_string(link.faults().faultsInjected()) +
                               " of " + rimuhost::counted(link.faults().answersSeen(), "answer"));
    }
    if (report.nestedRequests > 0) {
        report.notes.push_back(rimuhost::counted(report.nestedRequests, "host request") +
                               (report.nestedRequests == 1 ? " was" : " were") +
                               " injected while the plugin waited");
    }
    if (s.json) {
        std::fputs(rimuhost::viewJson(report, link).c_str(), stdout);
    } else {
        rimuhost::ViewOptions view;
        view.width = rimuhost::viewWidth();
        view.wide = s.wide;
        rimuhost::printView(report, link, view, stdout);
    }
    recorder.close();
    return behaved ? kExitOk : kExitMisbehaved;
}
