// The rimu-view command: the kernel view of a real program, its memory from a GDB stub or a dump.
#include "host/cli/command_line.h"
#include "host/crash/fault_view.h"
#include "host/cli/exit_status.h"
#include "host/link/plugin_hosting.h"
#include "host/view/kernel_checks.h"
#include "host/view/os_view.h"
#include "host/link/plugin_check.h"
#include "host/session/record_check.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "host/view/wait_graph.h"
#include "host/real/real_inferior.h"
#include "host/report/crash_signature.h"
#include "host/report/real_report.h"
#include "host/report/report_html.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using rimuhost::kExitBadProgram;
using rimuhost::kExitBadTarget;
using rimuhost::kExitFileUnusable;
using rimuhost::kExitFindings;
using rimuhost::kExitMisbehaved;
using rimuhost::kExitNoKernel;
using rimuhost::kExitNoPlugin;
using rimuhost::kExitOk;
using rimuhost::kExitRecordDiffers;
using rimuhost::kExitUsage;
// Shows the kernel objects of a rimu program at one stop, or prints checks, a fault analysis, a
// crash report or a wait graph in their place. main opens the target from a stub or dump, builds a
// ServiceEngine on it and connects a plugin whose requests that engine answers. runSession fills
// one SessionReport, and each of the show functions produces its output from it. --compare-record
// leaves this path before a plugin is started and lets the engine answer a recorded conversation.
// Files named on the command line are checked before the target is opened, and the outcome is told
// by the exit status.
static_assert(kExitFindings == rimuhost::kCheckFindingsExit, "one status for the findings");

const char kVersion[] = "rimu-view 1.0, the kernel view of a rimu program\n";

// An empty path or symbol means that its option was not given. Both timeouts are kept in seconds,
// as typed, and main turns them into milliseconds.
struct Settings {
    rimuhost::RealInferiorSource source;
    std::string pluginPath; // empty: the linked plugin, in process
    std::string recordPath;
    std::string compareRecordPath;
    std::string runTo;
    long runTimeoutSeconds = 30;
    long timeoutSeconds = 10;
    bool allRegisters = false;
    bool check = false;
    bool fault = false;
    std::string htmlPath; // --html: the crash report page
    bool signature = false;
    bool waits = false;
    bool dot = false;
    int stackFill = rimuhost::SessionOptions::kStackFillFromProgram;
    bool json = false;
    bool wide = false;
};

// The codes connect the rows of kOptions with the cases of parseOptions. kOptText marks rows that
// are printed in the usage and stand for no option.
enum OptionCode {
    kOptElf,
    kOptRemote,
    kOptCore,
    kOptRam,
    kOptRegs,
    kOptRunTo,
    kOptRunTimeout,
    kOptRegisters,
    kOptCheck,
    kOptFault,
    kOptHtml,
    kOptSignature,
    kOptWaits,
    kOptDot,
    kOptStackFill,
    kOptJson,
    kOptWide,
    kOptPlugin,
    kOptRecord,
    kOptCompareRecord,
    kOptTimeout,
    kOptText, // a line of the usage
};

// The rows appear in the order of the usage text. remote has two rows because its value has two
// forms; both carry the same code and fill the same setting. A row without a name is text between
// the options.
const rimuhost::OptionEntry kOptions[] = {
    {"elf", "FILE", "the program: its debug information, its code and its read-only data", kOptElf},
    {nullptr, nullptr,
     "\nSOURCE, where the memory and the registers come from (one of):", kOptText},
    {"remote", "'| COMMAND'",
     "a GDB stub on a command's standard streams, for example\n"
     "'| qemu-system-arm ... -S -gdb stdio' (run without a shell)",
     kOptRemote},
    {"remote", "HOST:PORT", "a GDB stub over TCP (a probe's GDB server, QEMU's -gdb tcp::PORT)",
     kOptRemote},
    {"core", "FILE", "an ELF core file (gcore, rimu dump)", kOptCore},
    {"ram", "ADDRESS:FILE", "a raw memory image (GDB's dump binary memory); may be repeated,",
     kOptRam},
    {"regs", "FILE", "with the CPU registers as GDB's info all-registers prints them", kOptRegs},
    {nullptr, nullptr,
     "Flash and read-only data the source does not hold come from the ELF's loadable sections.\n"
     "\n"
     "Options (a value follows as --name value or --name=value):",
     kOptText},
    {"run-to", "SYMBOL", "with a live stub: first run the target to a breakpoint at SYMBOL",
     kOptRunTo},
    {"run-timeout", "SECONDS", "how long --run-to may take (default 30)", kOptRunTimeout},
    {"registers", nullptr,
     "show every register of every task (null where the plugin cannot\n"
     "give one) in place of pc, sp and lr",
     kOptRegisters},
    {"check", nullptr,
     "instead of the view: run every check of the kernel's data and\n"
     "print one line per finding (exit status 7 when there are any)",
     kOptCheck},
    {"fault", nullptr,
     "instead of the view: the fault status registers, the exception\n"
     "the CPU is in, the faulting task and its backtrace from the\n"
     "faulting instruction",
     kOptFault},
    {"html", "FILE",
     "instead of the view: write the crash report, one self-contained\n"
     "HTML page (the fault, every task with its stack and backtrace, the\n"
     "kernel objects, the check's findings); with --json the report's\n"
     "JSON document is printed too",
     kOptHtml},
    {"signature", nullptr,
     "instead of the view: print the crash's signature (an id that the\n"
     "same crash has on every board) and what it stands for",
     kOptSignature},
    {"waits", nullptr,
     "instead of the view: who waits on whom, each pended task's chain\n"
     "of waits and the deadlocks and priority inversions among them",
     kOptWaits},
    {"dot", nullptr, "with --waits: the graph for Graphviz (dot -Tsvg)", kOptDot},
    {"stack-fill", "BYTE",
     "the byte the kernel fills task stacks with, for each stack's\n"
     "deepest use: auto (the byte the program names, the default),\n"
     "off, or a byte such as 0xA5",
     kOptStackFill},
    {"json", nullptr, "print the whole view as one JSON document", kOptJson},
    {"wide", nullptr, "show every column, however wide the terminal", kOptWide},
    {"plugin", "PATH",
     "host the plugin executable PATH as a child process (default: the\n"
     "plugin linked into rimu-view, hosted in process)",
     kOptPlugin},
    {"record", "FILE", "write the conversation as a playback record file", kOptRecord},
    {"compare-record", "FILE",
     "instead of a view: answer every host-service request of the\n"
     "plugin in a record made by another host (tarnsim, the GDB\n"
     "bridge's rimu record) at the same stop, and compare the answers\n"
     "(no plugin runs, so it goes without --record)",
     kOptCompareRecord},
    {"timeout", "SECONDS", "how long to wait for the plugin and the stub (default 10)",
     kOptTimeout},
};

// The statuses a script can tell apart. A new way for main to end needs its row here, since this
// table is what documents the numbers.
const rimuhost::ExitStatusText kStatuses[] = {
    {kExitOk, "the view was shown (with --compare-record: every answer was equal)"},
    {kExitMisbehaved, "the plugin misbehaved"},
    {kExitUsage, "a usage error"},
    {kExitNoPlugin, "the plugin cannot be started"},
    {kExitBadProgram, "the ELF cannot be read (no ELF, no debug information, no rimu kernel)"},
    {kExitBadTarget,
     "the memory source cannot be used (a stub that does not answer, closes or sends malformed "
     "packets; a dump that is no file (a directory, a FIFO), cannot be read, is truncated or "
     "does not match the ELF)"},
    {kExitNoKernel,
     "the plugin cannot show the kernel at this point (TargetInit refused: its messages are "
     "shown)"},
    {kExitFindings, "with --check: the checks found wrong kernel data"},
    {kExitRecordDiffers, "with --compare-record: an answer differs from the record's"},
    {kExitFileUnusable, "the --record file or the --html page cannot be written, or the "
                        "--compare-record file cannot be read"},
};

const rimuhost::CommandDescription kCommand = {
    "rimu-view",
    kVersion,
    "Usage: rimu-view --elf FILE SOURCE [options]\n"
    "Shows what the rimu kernel of a program is doing: one table per object type, the\n"
    "registers of every task and the current task, read through the OS-awareness plugin from\n"
    "the program's debug information and the target's memory.\n"
    "\n",
    kOptions,
    std::size(kOptions),
    24,
    kStatuses,
    std::size(kStatuses),
    "",
    false,
};

// auto, off, or a byte in decimal or 0x hexadecimal.
bool parseStackFill(const char *text, int *out) {
    // The two words are compared before any number is read, because they stand for settings
    // outside the byte range. On a false return *out keeps its value.
    if (std::strcmp(text, "auto") == 0) {
        *out = rimuhost::SessionOptions::kStackFillFromProgram;
        return true;
    }
    if (std::strcmp(text, "off") == 0) {
        *out = rimuhost::SessionOptions::kStackFillOff;
        return true;
    }
    char *end = nullptr;
    // Base 0 lets strtol take the prefix into account: 165 and 0xA5 give the same byte, and a
    // leading 0 means octal, so 010 is 8.
    long value = std::strtol(text, &end, 0);
    // end == text catches text without a number, such as an empty value, and *end catches a rest,
    // as in 12x. A number too large for long comes back as LONG_MAX and fails the range test.
    if (end == text || *end != '\0' || value < 0 || value > 255) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

int usageError(const std::string &text) {
    return rimuhost::usageError(kCommand, text);
}

// -1 to go on, else the exit code to end with at once.
int parseOptions(int argc, char **argv, Settings *s) {
    std::vector<rimuhost::GivenOption> given;
    // A result of 0 or more means that the run is over, for instance after a usage error, and is
    // handed on as the exit status.
    if (int early = rimuhost::parseCommandLine(kCommand, argc, argv, &given, nullptr); early >= 0) {
        return early;
    }
    for (const rimuhost::GivenOption &option : given) {
        const char *optarg = option.value.c_str();
        switch (option.code) {
        case kOptElf:
            s->source.elfPath = optarg;
            break;
        case kOptRemote:
            s->source.remote = optarg;
            break;
        case kOptCore:
            s->source.corePath = optarg;
            break;
        // Each --ram adds an image to the list, while for the options with a single value the last
        // one given counts.
        case kOptRam:
            s->source.ram.emplace_back(optarg);
            break;
        case kOptRegs:
            s->source.registersPath = optarg;
            break;
        case kOptRunTo:
            s->runTo = optarg;
            break;
        case kOptRunTimeout:
            // The upper limit also keeps main's conversion in range: 3600 seconds are 3600000
            // milliseconds, which fits an int.
            if (!rimuhost::parseCount(optarg, 1, 3600, &s->runTimeoutSeconds)) {
                return usageError("--run-timeout needs seconds from 1 to 3600");
            }
            break;
        case kOptRegisters:
            s->allRegisters = true;
            break;
        case kOptCheck:
            s->check = true;
            break;
        case kOptFault:
            s->fault = true;
            break;
        case kOptHtml:
            s->htmlPath = optarg;
            break;
        case kOptSignature:
            s->signature = true;
            break;
        case kOptWaits:
            s->waits = true;
            break;
        case kOptDot:
            s->dot = true;
            break;
        case kOptStackFill:
            // parseStackFill leaves the setting alone when it fails, and the run ends here in that
            // case, so a wrong value does not turn into the default unnoticed.
            if (!parseStackFill(optarg, &s->stackFill)) {
                return usageError("--stack-fill needs auto, off or a byte from 0 to 255");
            }
            break;
        case kOptJson:
            s->json = true;
            break;
        case kOptWide:
            s->wide = true;
            break;
        case kOptPlugin:
            s->pluginPath = optarg;
            break;
        case kOptRecord:
            s->recordPath = optarg;
            break;
        case kOptCompareRecord:
            s->compareRecordPath = optarg;
            break;
        case kOptTimeout:
            if (!rimuhost::parseCount(optarg, 1, 3600, &s->timeoutSeconds)) {
                return usageError("--timeout needs seconds from 1 to 3600");
            }
            break;
        default:
            break;
        }
    }
    // Combinations are judged once all options are read, so --dot --waits is treated like --waits
    // --dot.
    if (!s->recordPath.empty() && !s->compareRecordPath.empty()) {
        return usageError("--record cannot be combined with --compare-record, which runs no "
                          "plugin");
    }
    // Comparing a record runs no session, so there would be no report to check or to take the
    // fault from.
    if ((s->check || s->fault) && !s->compareRecordPath.empty()) {
        return usageError("--compare-record cannot be combined with --check or --fault");
    }
    // --check and --fault may go together, as may --html and --signature, but each pair replaces
    // the view with output of its own and cannot be joined with the forms refused here.
    if (s->waits && (s->check || s->fault || !s->compareRecordPath.empty())) {
        return usageError("--waits cannot be combined with --check, --fault or --compare-record");
    }
    if (s->dot && !s->waits) {
        return usageError("--dot needs --waits");
    }
    // A dump holds one fixed moment; running to a breakpoint needs a stub that can resume the
    // target.
    if (!s->runTo.empty() && s->source.remote.empty()) {
        return usageError("--run-to needs a live target (--remote)");
    }
    bool report = !s->htmlPath.empty() || s->signature;
    if (report && (s->check || s->fault || !s->compareRecordPath.empty())) {
        return usageError("--html and --signature cannot be combined with --check, --fault or "
                          "--compare-record");
    }
    return -1;
}

// Whether the folder a file goes into is one this process may write in.
bool canWriteInto(const std::string &path) {
    // The slash is kept in the folder's name so that a file in the root works: /a.html gives "/",
    // out/a.html gives "out/", and a.html without a slash gives ".".
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // Creating a file needs write permission on its folder and search permission to reach the
    // entry, hence both bits. The file itself is not touched; showReport still checks the actual
    // writing.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Serves both RealInferior::open and runTo. Failures other than wrong usage or an unusable program
// count as a problem of the memory source.
int exitForOpenFailure(rimuhost::RealInferiorFailure failure) {
    switch (failure) {
    case rimuhost::RealInferiorFailure::Usage:
        return kExitUsage;
    case rimuhost::RealInferiorFailure::Program:
        return kExitBadProgram;
    default:
        return kExitBadTarget;
    }
}

// The plugin, in process through its exported entries or as a child over pipes.
std::unique_ptr<rimuhost::PluginLink> startPlugin(const Settings &s,
                                                  rimuhost::ServiceEngine &engine,
                                                  rimuhost::Recorder *recorder,
                                                  std::string *error) {
    // Returns null with the reason in *error on failure. recorder may be null, which main passes
    // when no --record was given.
    if (s.pluginPath.empty()) {
        return rimuhost::openPluginLink(
            engine,
            rimuhost::PluginHosting::inProcess(rimuhost::linkedPluginEntries(), "rimu-view"),
            recorder, error);
    }
    if (!rimuhost::checkPluginPath(s.pluginPath, error)) {
        return nullptr;
    }
    // The timeout applies to the child process form; the linked plugin is called in this process
    // and is given none.
    return rimuhost::openPluginLink(engine,
                                    rimuhost::PluginHosting::childProcess(
                                        s.pluginPath, static_cast<int>(s.timeoutSeconds * 1000)),
                                    recorder, error);
}

// Answers a record's host-service requests again and says how many answers are equal.
int compareRecord(const std::string &path, rimuhost::ServiceEngine &engine) {
    rimuhost::RecordCheckResult result;
    std::string error;
    // A false result means that the record could not be checked at all, which has a status of its
    // own. Answers that differ are a result, not an error, and are listed below.
    if (!rimuhost::checkRecordAnswers(path, engine, &result, &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return kExitFileUnusable;
    }
    for (const std::string &difference : result.differences) {
        std::printf("%s\n", difference.c_str());
    }
    // The differences are printed first and the totals last. Requests that were skipped count
    // neither as equal nor as different, so they do not influence the exit status.
    std::printf("%zu of %zu answers equal; %zu left out as the recording host's own (its "
                "version, messages, files)\n",
                result.equal, result.compared, result.skipped);
    return result.differences.empty() ? kExitOk : kExitRecordDiffers;
}

// The plugin's messages in one line, each run of blanks and line feeds one blank.
std::string messagesInOneLine(const rimuhost::ServiceEngine &engine) {
    // The messages "no list", line feed, and "  retry" become "no list retry".
    std::string line;
    for (const rimuhost::DisplayedMessage &message : engine.messages()) {
        for (char c : message.text) {
            bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (!blank) {
                // A blank is added just when the line already has text that does not end in one.
                // This drops leading blanks and shrinks a run to a single one, even when it goes
                // on from one message into the next.
                line += c;
            } else if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        }
        // Separates two messages that have no white space between them; the blank left after the
        // last message is removed below.
        if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// A refused TargetInit on a program that has no kernel object list at all: the ELF is the
// wrong one, which is said in one line rather than shown as an empty view.
bool reportMissingKernel(const rimuhost::SessionReport &report, const rimuhost::Inferior &program,
                         const rimuhost::ServiceEngine &engine, const std::string &elfPath) {
    rimuhost::SymbolInfo symbol;
    // Both conditions must hold for the short message: TargetInit refused with a positive status,
    // and the program lacks the symbol. With the symbol present the refusal has another cause, so
    // main goes on to the view and ends with kExitNoKernel.
    if (report.targetInitStatus <= 0 || program.lookupSymbol("rimu_kernel_object_list", &symbol)) {
        return false;
    }
    // The colon and the text are printed only if the plugin said something, so a silent refusal
    // leaves no dangling colon.
    std::string said = messagesInOneLine(engine);
    std::fprintf(stderr, "rimu-view: no rimu kernel in %s (TargetInit answered %lld)%s%s\n",
                 elfPath.c_str(), static_cast<long long>(report.targetInitStatus),
                 said.empty() ? "" : ": ", said.c_str());
    return true;
}

// --fault and --check in place of the view: the fault view first, then the check's lines.
int showFaultAndCheck(const Settings &s, rimuhost::RealInferior &real,
                      const rimuhost::SessionReport &report) {
    rimuhost::Json document = rimuhost::Json::object();
    if (s.fault) {
        // The analysis starts from the registers the report holds for the current task, which is
        // why main asks for all registers when --fault is given.
        rimuhost::FaultReport fault =
            rimuhost::analyseFault(real.target(), real.unwinder(), report.currentTask,
                                   rimuhost::taskRegistersOf(report, report.currentTask.id));
        if (s.json) {
            document["fault"] = rimuhost::faultJson(fault);
        } else {
            std::fputs(rimuhost::faultText(fault).c_str(), stdout);
        }
    }
    // Computed in either case, but it changes the exit status only together with --check; --fault
    // alone ends with kExitOk.
    bool findings = !rimuhost::findingLines(report).empty();
    if (s.check) {
        if (s.json) {
            rimuhost::Json check = rimuhost::checkJson(report);
            document["findings"] = check["findings"];
            document["count"] = check["count"];
        } else {
            // The leading line feed separates the findings from the fault text when both are
            // printed.
            std::fputs(((s.fault ? "\n" : "") + rimuhost::checkText(report)).c_str(), stdout);
        }
    }
    // The JSON output is held back until both parts are in, so that --fault --check --json prints
    // one document with fault, findings and count and not two documents in a row.
    if (s.json) {
        // --fault alone prints the fault view's document, --check adds the findings to it.
        const rimuhost::Json &shown = s.check ? document : document["fault"];
        std::fputs((rimuhost::dumpCompact(shown) + "\n").c_str(), stdout);
    }
    return s.check && findings ? kExitFindings : kExitOk;
}

// --html and --signature in place of the view: the crash report's page, its JSON document and
// its signature.
int showReport(const Settings &s, rimuhost::RealInferior &real,
               const rimuhost::SessionReport &report) {
    rimuhost::Json document;
    std::string error;
    // Takes the part of kVersion before the comma, "rimu-view 1.0", so the report and the version
    // text cannot drift apart. The comma in kVersion has to stay for this.
    std::string tool(kVersion, std::strcspn(kVersion, ","));
    if (!rimuhost::realInferiorReport(real, s.source, report, tool, &document, &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return kExitBadProgram;
    }
    if (!s.htmlPath.empty()) {
        // Written before anything goes to standard output, so a page that cannot be written gives
        // an error and no printed result. Testing the flush covers a failed open as well.
        std::ofstream page(s.htmlPath, std::ios::binary | std::ios::trunc);
        page << rimuhost::crashReportHtml(document);
        if (!page.flush()) {
            std::fprintf(stderr, "rimu-view: cannot write the report %s\n", s.htmlPath.c_str());
            return kExitFileUnusable;
        }
    }
    // --signature without --json prints one line, the id and the title. --json prints the whole
    // document if a page was asked for, otherwise the signature alone. --html by itself prints
    // nothing.
    if (s.signature && !s.json) {
        const rimuhost::Json &signature = document["signature"];
        std::printf("%s  %s\n", signature["id"].get<std::string>().c_str(),
                    signature["title"].get<std::string>().c_str());
    } else if (s.json) {
        const rimuhost::Json &shown = s.htmlPath.empty() ? document["signature"] : document;
        std::fputs((rimuhost::dumpCompact(shown) + "\n").c_str(), stdout);
    }
    return kExitOk;
}

// --waits in place of the view: the wait-for graph as text, JSON ({"waits": ...}) or DOT.
int showWaits(const Settings &s, const rimuhost::SessionReport &report) {
    // The graph is built from the report alone, without further reads from the target. --dot wins
    // if --json is given too. Deadlocks found are part of the output and do not change the exit
    // status.
    rimuhost::WaitGraph graph = rimuhost::buildWaitGraph(report);
    if (s.dot) {
        std::fputs(rimuhost::waitGraphDot(graph).c_str(), stdout);
    } else if (s.json) {
        rimuhost::Json document = rimuhost::Json::object();
        document["waits"] = rimuhost::waitGraphJson(graph);
        std::fputs((rimuhost::dumpCompact(document) + "\n").c_str(), stdout);
    } else {
        std::fputs(rimuhost::waitGraphText(graph).c_str(), stdout);
    }
    return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
    Settings s;
    int early = parseOptions(argc, argv, &s);
    if (early >= 0) {
        return early;
    }

    std::string error;
    // The files the command line names, before a stub is started for nothing.
    if (!s.compareRecordPath.empty() && !std::ifstream(s.compareRecordPath)) {
        std::fprintf(stderr, "rimu-view: %s: cannot be read\n", s.compareRecordPath.c_str());
        return kExitFileUnusable;
    }
    // The page is written at the very end, after the session, so a wrong folder is caught here
    // before a target is started or run.
    if (!s.htmlPath.empty() && !canWriteInto(s.htmlPath)) {
        std::fprintf(stderr, "rimu-view: cannot write the report %s\n", s.htmlPath.c_str());
        return kExitFileUnusable;
    }
    // Skipped with --compare-record, where no plugin is started and its path does not matter.
    // startPlugin makes the same test again right before it uses the path.
    if (!s.pluginPath.empty() && s.compareRecordPath.empty() &&
        !rimuhost::checkPluginPath(s.pluginPath, &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return kExitNoPlugin;
    }
    // Declared ahead of the plugin link, which may be given a pointer to it: locals are destroyed
    // in reverse order, so the recorder outlives the link.
    rimuhost::Recorder recorder;
    if (!s.recordPath.empty() && !recorder.open(s.recordPath, false, &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return kExitFileUnusable;
    }
    rimuhost::RealInferior real;
    // The timeout and the symbol have to be in source before open is called, as open is given
    // source and nothing else.
    s.source.timeoutMs = static_cast<int>(s.timeoutSeconds * 1000);
    s.source.runTo = s.runTo;
    if (!real.open(s.source, &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return exitForOpenFailure(real.failure());
    }
    // Runs the target before the engine and the plugin exist, so what they read belongs to the
    // stop at the breakpoint and not to the moment of connecting.
    if (!s.runTo.empty() &&
        !real.runTo(s.runTo, static_cast<int>(s.runTimeoutSeconds * 1000), &error)) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return exitForOpenFailure(real.failure());
    }

    rimuhost::EngineSettings settings;
    settings.configDirs = {"."};
    rimuhost::ServiceEngine engine(&real.target(), settings);
    // The engine is complete at this point and can answer a record without a plugin, so the
    // comparison branches off here.
    if (!s.compareRecordPath.empty()) {
        return compareRecord(s.compareRecordPath, engine);
    }
    std::unique_ptr<rimuhost::PluginLink> link =
        startPlugin(s, engine, s.recordPath.empty() ? nullptr : &recorder, &error);
    if (!link) {
        std::fprintf(stderr, "rimu-view: %s\n", error.c_str());
        return kExitNoPlugin;
    }

    rimuhost::SessionOptions options;
    options.pluginPath = s.pluginPath.empty() ? "rimu-view" : s.pluginPath;
    // The fault view and the crash report work on the tasks' registers, so these forms ask for all
    // of them even without --registers.
    options.allRegisters = s.allRegisters || s.fault || !s.htmlPath.empty() || s.signature;
    options.stackFill = s.stackFill;
    options.stopCache = true; // one stop: the plugin may keep what it reads again and again
    rimuhost::SessionReport report;
    bool behaved = rimuhost::runSession(*link, real.target(), options, &report);

    // Called even if the session went wrong, so that the link is ended in order. It comes before
    // any output because it can add notes to the report and can itself show that the plugin
    // misbehaved.
    if (!link->finish(&report.notes)) {
        behaved = false;
    }
    // Asked first, since a program without the kernel would otherwise go on to an empty view. Its
    // status says that the ELF is wrong, unlike kExitNoKernel.
    if (behaved && reportMissingKernel(report, real.target(), engine, s.source.elfPath)) {
        recorder.close();
        return kExitBadProgram;
    }
    // These forms need a complete report. If the plugin misbehaved or TargetInit refused, none of
    // them is taken and the ordinary view below shows what there is.
    if (behaved && report.targetInitStatus == 0 && (s.fault || s.check)) {
        return showFaultAndCheck(s, real, report);
    }
    if (behaved && report.targetInitStatus == 0 && (!s.htmlPath.empty() || s.signature)) {
        return showReport(s, real, report);
    }
    if (behaved && report.targetInitStatus == 0 && s.waits) {
        return showWaits(s, report);
    }
    // Reached for the plain view and also after a failed session or a refused TargetInit, whatever
    // other form was asked for.
    if (s.json) {
        std::fputs(rimuhost::viewJson(report, *link).c_str(), stdout);
    } else {
        rimuhost::ViewOptions view;
        view.width = rimuhost::viewWidth();
        view.wide = s.wide;
        rimuhost::printView(report, *link, view, stdout);
    }
    recorder.close();
    // Misbehaviour is tested before the status of TargetInit, because a value from a plugin that
    // broke the session is no reliable answer about the kernel.
    if (!behaved) {
        return kExitMisbehaved;
    }
    return report.targetInitStatus == 0 ? kExitOk : kExitNoKernel;
}
