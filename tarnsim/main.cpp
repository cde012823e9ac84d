// The tarnsim command: one debugging session against the plugin, printed as an OS view.
#include "host/cli/command_line.h"
#include "host/cli/exit_status.h"
#include "host/link/faults.h"
#include "host/view/os_view.h"
#include "host/link/plugin_check.h"
#include "host/link/plugin_hosting.h"
#include "host/cli/progress.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "tarnsim/model/targets.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using rimuhost::kExitFileUnusable;
using rimuhost::kExitMisbehaved;
using rimuhost::kExitNoPlugin;
using rimuhost::kExitOk;
using rimuhost::kExitUsage;

// The lines of the fault modes, under --fault's help.
bool faultModeLines(std::string *lines) {
    // Lines are appended, so whatever the caller already put into the string stays in front of
    // them. The buffer size given to snprintf bounds each line, however long a description is.
    for (size_t i = 0; i < rimuhost::kFaultModeCount; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "                        %-11s %s\n",
                      rimuhost::kFaultModes[i].name, rimuhost::kFaultModes[i].description);
        *lines += line;
    }
    return true;
}

// These values tie a row of kOptions to a case of the switch in parseOptions, which receives them
// back as GivenOption.code. A new option needs all three: an enumerator, a row and a case. Without
// the case, the default branch ignores the option silently.
enum OptionCode {
    kOptPlugin,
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
};

// A null second field marks a switch that takes no value. The defaults quoted in these texts are
// typed by hand: "demo" and 10 seconds repeat the initial values in Settings and have to change
// together with them.
const rimuhost::OptionEntry kOptions[] = {
    {"plugin", "PATH", "the plugin executable (default: the rimu_osa built beside tarnsim)",
     kOptPlugin},
    {"target", "NAME", "the simulated target (default: demo; see --list-targets)", kOptTarget},
    {"record", "FILE", "write the conversation as a playback record file", kOptRecord},
    {"timestamps", nullptr, "start every record line with the time of day", kOptTimestamps},
    {"fault", "MODE[:FIRST[:COUNT]]",
     "spoil the host's answers from answer FIRST (default 1) on, COUNT of\n"
     "them (default 0: all); modes:",
     kOptFault, faultModeLines},
    {"fault-delay", "MS", "the delay of the delay fault (default 5)", kOptFaultDelay},
    {"timeout", "SECONDS", "how long to wait for any message of the plugin (default 10)",
     kOptTimeout},
    {"nest", "N",
     "inject host requests into every N-th request of the plugin, so the\n"
     "plugin handles them nested inside its wait",
     kOptNest},
    {"event-log", "DIR", "have the plugin write its event log into DIR at the end", kOptEventLog},
    {"wide", nullptr,
     "show every column, however wide the terminal (tables otherwise fit\n"
     "the terminal, or $COLUMNS when the output is no terminal)",
     kOptWide},
    {"json", nullptr, "print the whole view as one JSON document", kOptJson},
    {"list-targets", nullptr, "list the simulated targets and exit", kOptListTargets},
};

// FaultPlan can be built at compile time, so a changed default delay stops the build until the
// help text above follows.
static_assert(rimuhost::FaultPlan().delayMs == 5, "--fault-delay's help names the default");

// Of these, main returns kExitMisbehaved only after a session has run; the three failure codes
// below it come from checks made before the session starts.
const rimuhost::ExitStatusText kStatuses[] = {
    {kExitOk, "when the plugin behaved"},
    {kExitMisbehaved, "when it misbehaved (a message that is not valid JSON, a crash, a hang past "
                      "the timeout, an abnormal end)"},
    {kExitUsage, "for a usage error"},
    {kExitNoPlugin, "when the plugin cannot be found or started"},
    {kExitFileUnusable, "when the --record file cannot be written"},
};

// The initialisers are positional, so their order has to match the members of CommandDescription.
// std::size keeps both counts right when a row is added to either table.
const rimuhost::CommandDescription kCommand = {
    "tarnsim",
    "tarnsim 1.0, the simulated host of rimu-osa\n",
    "Usage: tarnsim [options]\n"
    "Runs one debugging session against the OS-awareness plugin and prints what a debugger's\n"
    "OS view shows: one table per object type, the registers pc, sp and lr of every task, the\n"
    "current task, the messages the plugin displayed, and the requests served.\n"
    "\n"
    "Options (a value follows as --name value or --name=value):\n",
    kOptions,
    std::size(kOptions),
    22,
    kStatuses,
    std::size(kStatuses),
    "Failed or missing answers are shown under Notes and do not change the exit status.",
    false,
};

void listTargets() {
    size_t count = 0;
    const rimuhost::TargetEntry *entries = rimuhost::targetRegistry(&count);
    for (size_t t = 0; t < count; ++t) {
        // The two separating blanks are printed only when there is a mark, so an unmarked target's
        // line ends with its description.
        std::string mark = rimuhost::targetMark(entries[t]);
        std::printf("%-20s %s%s%s\n", entries[t].name, entries[t].description,
                    mark.empty() ? "" : "  ", mark.c_str());
    }
}

// The plugin beside tarnsim (an installed bin/), else the one built with it, else the build
// tree's layout (tarnsim/tarnsim beside rimu_osa).
std::string defaultPluginPath() {
    char self[PATH_MAX];
    // readlink does not terminate the string it writes. One byte is held back here so that the
    // terminator below fits even when the path fills the rest.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir;
    if (n > 0) {
        self[n] = '\0';
        dir = self;
        // Cuts the program's own name but keeps the slash, so file names can be appended directly:
        // "/opt/bin/tarnsim" becomes "/opt/bin/".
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
    // This last candidate is returned without a test. main hands whichever path results to
    // checkPluginPath, which is where a missing plugin gets reported.
    return dir.empty() ? "rimu_osa" : dir + "../rimu_osa";
}

// The initial values are the effective defaults, since parseOptions writes only the members whose
// options were given. The search for the default plugin runs whenever a Settings is made, even if
// --plugin replaces its result later.
struct Settings {
    std::string pluginPath = defaultPluginPath();
    std::string targetName = "demo";
    std::string recordPath;
    bool timeStamps = false;
    rimuhost::FaultPlan plan;
    // This and nestEvery are long because parseCount stores through a long pointer. main narrows
    // both to int, which relies on the upper limits enforced in parseOptions.
    long timeoutSeconds = 10;
    long nestEvery = 0;
    std::string eventLogDir;
    bool wide = false;
    bool json = false;
};

// -1 to go on with the session, else the exit code to end with at once.
int parseOptions(int argc, char **argv, Settings *s) {
    std::vector<rimuhost::GivenOption> given;
    // Zero or above is an exit status to end with at once, and a negative value means go on.
    // parseOptions passes the same convention on to main.
    if (int early = rimuhost::parseCommandLine(kCommand, argc, argv, &given, nullptr); early >= 0) {
        return early;
    }
    // Only noted during the loop and acted on after it, so the values of the other options are
    // still checked: --list-targets together with --timeout 0 ends as a usage error and lists
    // nothing.
    bool listOnly = false;
    for (const rimuhost::GivenOption &option : given) {
        const char *value = option.value.c_str();
        switch (option.code) {
        case kOptListTargets:
            listOnly = true;
            break;
        case kOptPlugin:
            s->pluginPath = value;
            break;
        case kOptTarget:
            s->targetName = value;
            break;
        case kOptRecord:
            s->recordPath = value;
            break;
        case kOptTimestamps:
            s->timeStamps = true;
            break;
        case kOptFault: {
            std::string error;
            if (!rimuhost::parseFaultPlan(value, &s->plan, &error)) {
                return rimuhost::usageError(kCommand, error);
            }
            break;
        }
        case kOptFaultDelay: {
            long ms = 0;
            // Parsed into a local first because delayMs is an int; the limit of 600000 makes the
            // cast below lossless.
            if (!rimuhost::parseCount(value, 0, 600000, &ms)) {
                return rimuhost::usageError(kCommand, "--fault-delay needs milliseconds");
            }
            s->plan.delayMs = static_cast<int>(ms);
            break;
        }
        case kOptTimeout:
            if (!rimuhost::parseCount(value, 1, 3600, &s->timeoutSeconds)) {
                return rimuhost::usageError(kCommand, "--timeout needs seconds from 1 to 3600");
            }
            break;
        case kOptNest:
            // 0, the initial value in Settings, stands for no nesting and is not accepted here;
            // leaving the option out is the way to get it.
            if (!rimuhost::parseCount(value, 1, 1000000, &s->nestEvery)) {
                return rimuhost::usageError(kCommand, "--nest needs a count from 1");
            }
            break;
        case kOptEventLog:
            // An empty eventLogDir is what Settings starts with, so an empty value could not be
            // told apart from an option that was not given.
            if (*value == '\0') {
                return rimuhost::usageError(kCommand, "--event-log needs a folder");
            }
            s->eventLogDir = value;
            break;
        case kOptWide:
            s->wide = true;
            break;
        case kOptJson:
            s->json = true;
            break;
        default:
            break;
        }
    }
    if (listOnly) {
        listTargets();
        return kExitOk;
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

    // The engine below gets only a raw pointer to this object. Declaring the target first makes it
    // outlive the engine, as locals are destroyed in reverse order.
    std::unique_ptr<rimuhost::Inferior> target = rimuhost::buildTarget(s.targetName);
    if (!target) {
        std::fprintf(stderr, "tarnsim: no target named \"%s\" (try --list-targets)\n",
                     s.targetName.c_str());
        return kExitUsage;
    }
    std::string error;
    // Tested before the recorder opens its file, so a wrong plugin path ends the run without
    // touching the --record file.
    if (!rimuhost::checkPluginPath(s.pluginPath, &error)) {
        std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
        return kExitNoPlugin;
    }

    rimuhost::EngineSettings settings;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the folder comes out empty and
    // "." is used below. "/opt/bin/rimu_osa" gives "/opt/bin/".
    std::string pluginDir = s.pluginPath.substr(0, s.pluginPath.rfind('/') + 1);
    settings.configDirs = {pluginDir.empty() ? "." : pluginDir, "."};
    rimuhost::ServiceEngine engine(target.get(), settings);
    // Declared before the link, which may hold a pointer to it, so that it is destroyed after the
    // link. It is opened only when a path was given, and the link gets a null pointer otherwise.
    rimuhost::Recorder recorder;
    if (!s.recordPath.empty()) {
        if (!recorder.open(s.recordPath, s.timeStamps, &error)) {
            std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
            return kExitFileUnusable;
        }
    }
    // The timeout goes over in milliseconds: the default 10 becomes 10000, and the largest
    // accepted value, 3600, becomes 3600000, which still fits an int.
    std::unique_ptr<rimuhost::PluginLink> plugin =
        rimuhost::openPluginLink(engine,
                                 rimuhost::PluginHosting::childProcess(
                                     s.pluginPath, static_cast<int>(s.timeoutSeconds * 1000)),
                                 s.recordPath.empty() ? nullptr : &recorder, &error);
    if (!plugin) {
        std::fprintf(stderr, "tarnsim: %s\n", error.c_str());
        return kExitNoPlugin;
    }
    rimuhost::PluginLink &link = *plugin;
    // The plan has to be in place before runSession, or the first answers of the session would go
    // out unspoilt.
    link.setFaultPlan(s.plan);
    // Progress goes to stderr, which keeps stdout for the view or the JSON document alone.
    rimuhost::Progress progress(stderr, ::isatty(STDERR_FILENO) != 0);
    // The hook holds references to two locals of main, so both have to be alive whenever the link
    // calls it.
    link.setProgressHook([&progress, &engine](const rimuhost::PluginLink &l) {
        progress.update(engine.requestsServed(), l.hostRequests());
    });

    rimuhost::SessionOptions options;
    options.nestEvery = static_cast<int>(s.nestEvery);
    options.pluginPath = s.pluginPath;
    options.eventLogDir = s.eventLogDir;
    rimuhost::SessionReport report;
    bool behaved = rimuhost::runSession(link, *target, options, &report);
    progress.finish();

    // Ending the link can still turn a well-behaved run into a misbehaved one and can add notes,
    // so it has to come before the report is printed and the exit status is chosen.
    if (!link.finish(&report.notes)) {
        behaved = false;
    }
    // Added after link.finish so that the counts cover the whole life of the link. The note
    // appears even if no answer was spoilt, which shows that FIRST lay beyond the last answer.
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
    // The two outputs exclude each other: with --json no ViewOptions is made, so --wide has no
    // effect.
    if (s.json) {
        std::fputs(rimuhost::viewJson(report, link).c_str(), stdout);
    } else {
        rimuhost::ViewOptions view;
        view.width = rimuhost::viewWidth();
        view.wide = s.wide;
        rimuhost::printView(report, link, view, stdout);
    }
    recorder.close();
    // Only the results of runSession and link.finish decide the status; the notes added above do
    // not change it.
    return behaved ? kExitOk : kExitMisbehaved;
}
