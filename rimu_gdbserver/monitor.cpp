// The server's "monitor rimu ..." commands: the kernel's views, dumps and recording the plugin.
#include "rimu_gdbserver/monitor.h"

#include "host/crash/fault_view.h"
#include "host/wire/host_json.h"
#include "host/view/kernel_checks.h"
#include "host/view/os_view.h"
#include "host/view/wait_graph.h"
#include "host/program/hex_text.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace rimugdb {

using rimuhost::hex32;

namespace {

// Blanks separate words and a run of them adds no empty word. There is no quoting, so a file name
// with a space arrives as two words: "dump a b" ends in "one file only".
std::vector<std::string> splitWords(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

const char kUsage[] =
    "usage: monitor rimu tasks [--json] | objects [TYPE] [--json] | regs TASK [--json] |\n"
    "       check [--json] | fault [--json] | status [--json] | dump FILE [--force] |\n"
    "       record FILE | record stop | waits [--json | --dot]\n";

// The name users type for an object type: its JSON key with dashes ("event-flags").
std::string typeName(const rimuhost::ObjectType &type) {
    std::string name = type.key;
    for (char &c : name) {
        c = c == '_' ? '-' : c;
    }
    return name;
}

// An unnamed task gets an empty Json() as its name, not an empty string.
rimuhost::Json taskJson(uint64_t id, const std::string &name) {
    rimuhost::Json task = rimuhost::Json::object();
    task["id"] = hex32(id);
    task["name"] = name.empty() ? rimuhost::Json() : rimuhost::Json(name);
    return task;
}

std::string taskText(uint64_t id, const std::string &name) {
    return name.empty() ? hex32(id) : hex32(id) + " (" + name + ")";
}

} // namespace

std::string tableText(const rimuhost::ObjectTable &table) {
    // Every column, the marked cells and the findings under the table, as rimu-view prints it.
    return rimuhost::objectTableText(table);
}

namespace {

// Each finding becomes one line led by the mark. No findings give an empty string, so callers
// append the result without testing it.
std::string viewFindingLines(const std::vector<rimuhost::Finding> &findings) {
    std::string out;
    for (const rimuhost::Finding &f : findings) {
        out += rimuhost::kernelCheckData().mark + " " + f.text + "\n";
    }
    return out;
}

} // namespace

bool Monitor::run(const std::string &command, std::string *output) {
    // The command runs first, so that the messages it caused can be collected below. They must
    // also be joined on afterwards, because the commands assign *output and would wipe a prefix
    // written earlier.
    bool ok = runCommand(command, output);
    // What the plugin asked the host to show meanwhile comes first, as the bridge shows it.
    std::string shown;
    for (const rimuhost::DisplayedMessage &m : kernel_.takeMessages()) {
        shown += rimuhost::messageLine(m);
        // Guarantees a line end after each message, so the last one does not run into the
        // command's own text.
        if (shown.empty() || shown.back() != '\n') {
            shown += '\n';
        }
    }
    *output = shown + *output;
    return ok;
}

// Splits the command, takes out --json and picks the handler by verb and word count. A known verb
// with a wrong count matches no handler and falls through to the error texts at the end.
bool Monitor::runCommand(const std::string &command, std::string *output) {
    std::vector<std::string> words = splitWords(command);
    bool json = false;
    std::vector<std::string> args;
    for (const std::string &w : words) {
        // The flag is taken out wherever it stands, so "--json tasks" equals "tasks --json" and
        // the counts tested below leave it out. --dot and --force stay in args.
        if (w == "--json") {
            json = true;
        } else {
            args.push_back(w);
        }
    }
    // Also reached when --json was the sole word.
    if (args.empty()) {
        *output = kUsage;
        return false;
    }
    const std::string &verb = args[0];
    if (verb == "tasks" && args.size() == 1) {
        return tasks(json, output);
    }
    if (verb == "objects" && args.size() <= 2) {
        return objects(args, json, output);
    }
    if (verb == "regs" && args.size() == 2) {
        return regs(args[1], json, output);
    }
    if (verb == "check" && args.size() == 1) {
        return check(json, output);
    }
    // With both --json and --dot the graph wins, because waits() tests dot first.
    if (verb == "waits" && (args.size() == 1 || (args.size() == 2 && args[1] == "--dot"))) {
        return waits(json, args.size() == 2, output);
    }
    if (verb == "fault" && args.size() == 1) {
        return fault(json, output);
    }
    if (verb == "status" && args.size() == 1) {
        return status(json, output);
    }
    // Two or three words: the verb, FILE and perhaps --force, in either order. "dump --force"
    // passes this test too, and dump() then reports the missing file. With --json no dump is made
    // and the command ends as unknown.
    if (verb == "dump" && !json && args.size() >= 2 && args.size() <= 3) {
        return dump(args, output);
    }
    // "record stop" comes this way as well, with "stop" as the path. A file of that name needs a
    // spelling such as "./stop".
    if (verb == "record" && args.size() == 2 && !json) {
        return record(args[1], output);
    }
    // A command without the argument it needs says which.
    struct NeededArgument {
        const char *verb;
        const char *argument;
    };
    static const NeededArgument kNeeded[] = {
        {"dump", "FILE"}, {"record", "FILE"}, {"regs", "TASK"}};
    // Applies to the bare verb: "regs" alone answers that TASK is missing, while "regs a b" is
    // reported as an unknown command.
    for (const NeededArgument &needed : kNeeded) {
        if (verb == needed.verb && args.size() == 1) {
            *output = "rimu " + verb + ": " + needed.argument + " is missing\n" + kUsage;
            return false;
        }
    }
    *output = "rimu: unknown command \"" + command + "\"\n" + kUsage;
    return false;
}

bool Monitor::kernelUp(std::string *output) {
    if (kernel_.kernelReady() && !kernel_.broken()) {
        return true;
    }
    *output = "rimu: the plugin cannot show the kernel here" +
              (kernel_.failure().empty() ? std::string() : " (" + kernel_.failure() + ")") + "\n";
    return false;
}

// The kernel's tables of this stop (all, or the one of tableKey), in the session the server
// keeps open.
bool Monitor::walk(const std::string &tableKey, rimuhost::SessionReport *report,
                   std::string *output) {
    // On either failure the reason is already in *output, so callers just return false. An empty
    // tableKey asks for the whole kernel.
    if (!kernelUp(output)) {
        return false;
    }
    if (!rimuhost::walkOpenSession(kernel_, rimuhost::SessionOptions(), tableKey, report)) {
        *output = "rimu: the plugin failed during the view: " +
                  (kernel_.link().misbehaviour().empty() ? std::string("no answer")
                                                         : kernel_.link().misbehaviour()) +
                  "\n";
        return false;
    }
    return true;
}

bool Monitor::tasks(bool json, std::string *output) {
    rimuhost::SessionReport report;
    if (!walk("tasks", &report, output)) {
        return false;
    }
    // Points into report.tables, so the report must stay unchanged while it is used. If several
    // tables are of a task type, the last one is shown.
    const rimuhost::ObjectTable *table = nullptr;
    for (const rimuhost::ObjectTable &t : report.tables) {
        if (rimuhost::isTaskType(t.typeId)) {
            table = &t;
        }
    }
    if (table == nullptr) {
        *output = "rimu: this kernel build shows no task list\n";
        return false;
    }
    // Counts as a task when the plugin answered and the id is not 0; otherwise the text view says
    // "none".
    const rimuhost::CurrentTask &current = report.currentTask;
    if (json) {
        // A reduced report keeps other tables out of the JSON. Just these three fields are filled,
        // so the keys for task registers and waits, which were not gathered here, are erased from
        // the view.
        rimuhost::SessionReport only;
        only.tables.push_back(*table);
        only.currentTask = current;
        only.findings = report.findings; // the current task's, the register description's
        rimuhost::Json view = rimuhost::kernelViewJson(only);
        view.erase("task_registers");
        view.erase("waits");
        *output = rimuhost::dumpCompact(view) + "\n";
        return true;
    }
    *output = tableText(*table) + "Current task: " +
              (current.answered && current.id != 0 ? taskText(current.id, current.name)
                                                   : std::string("none")) +
              "\n" + viewFindingLines(report.findings);
    return true;
}

bool Monitor::objects(const std::vector<std::string> &args, bool json, std::string *output) {
    // Stays null when no type is named, which below means every table.
    const rimuhost::ObjectType *wanted = nullptr;
    if (args.size() == 2) {
        std::string names;
        for (size_t t = 0; t < rimuhost::kObjectTypeCount; ++t) {
            const rimuhost::ObjectType &type = rimuhost::kObjectTypes[t];
            std::string name = typeName(type);
            // Both spellings are accepted: "event-flags" and the JSON key "event_flags". The
            // search stops at the first match; further tables under the same key are still found
            // by the filter below, which compares keys.
            if (name == args[1] || type.key == args[1]) {
                wanted = &type;
                break;
            }
            if (names.find(name) == std::string::npos) {
                names += (names.empty() ? "" : ", ") + name;
            }
        }
        if (wanted == nullptr) {
            *output = "rimu objects: unknown object type " + args[1] + " (one of " + names + ")\n";
            return false;
        }
    }
    rimuhost::SessionReport report;
    if (!walk(wanted != nullptr ? wanted->key : "", &report, output)) {
        return false;
    }
    // Holds the tables to print. A table without a type is dropped when one type was asked for.
    // The findings stay in report, which the text view reads at the end.
    rimuhost::SessionReport shown;
    for (const rimuhost::ObjectTable &t : report.tables) {
        // A type's second view stands under the same key.
        if (wanted == nullptr || (t.type != nullptr && std::string(t.type->key) == wanted->key)) {
            shown.tables.push_back(t);
        }
    }
    if (json) {
        // The view is built whole, but just its "objects" part goes into the document, so this
        // JSON carries no findings.
        rimuhost::Json view = rimuhost::kernelViewJson(shown);
        rimuhost::Json document = rimuhost::Json::object();
        document["objects"] = view["objects"];
        *output = rimuhost::dumpCompact(document) + "\n";
        return true;
    }
    output->clear();
    // The "none" line is for a type the user named. Without a type, an empty view prints just the
    // findings, if there are any.
    if (wanted != nullptr && shown.tables.empty()) {
        *output = std::string(wanted->title) + ": none in this kernel build\n";
    }
    for (const rimuhost::ObjectTable &t : shown.tables) {
        *output += tableText(t) + "\n";
    }
    // The findings about the view as a whole after the tables, as the bridge prints them.
    *output += viewFindingLines(report.findings);
    return true;
}

bool Monitor::regs(const std::string &task, bool json, std::string *output) {
    if (!kernelUp(output)) {
        return false;
    }
    const rimuhost::KernelTask *found = nullptr;
    // Names are tried before numbers, so a task named "123" is chosen over the task at address
    // 123. Of several tasks with the same name the first is taken; the others can be reached by
    // id.
    for (const rimuhost::KernelTask &t : kernel_.tasks()) {
        if (t.name == task) {
            found = &t;
            break;
        }
    }
    if (found == nullptr) {
        char *end = nullptr;
        // Base 0 accepts hexadecimal, decimal and octal: "0x20000400" and "536871936" are the same
        // id, and "010" is 8.
        unsigned long long id = std::strtoull(task.c_str(), &end, 0);
        // No digits at all, or text left after them, means the word was meant as a name: "12ab"
        // stops at "a" and is reported as an unknown name, not as task 12.
        if (end == task.c_str() || *end != '\0') {
            *output = "rimu: no task named " + task + "\n";
            return false;
        }
        found = kernel_.findTask(id);
        if (found == nullptr) {
            *output = "rimu: no task at " + hex32(id) + "\n";
            return false;
        }
    }
    rimuhost::TaskRegisters saved;
    saved.task = taskText(found->id, found->name);
    char *end = nullptr;
    // The stack bounds come as text. strtoull leaves end at the beginning when it finds no number,
    // which separates a missing value from a real 0. The stack counts as known when both start and
    // size gave a number.
    saved.stackStart = std::strtoull(found->stackStart.c_str(), &end, 0);
    saved.stackKnown = end != found->stackStart.c_str();
    saved.stackSize = std::strtoull(found->stackSize.c_str(), &end, 0);
    saved.stackKnown = saved.stackKnown && end != found->stackSize.c_str();
    for (int r = 0; r < rimuhost::kRegCount; ++r) {
        uint32_t value = 0;
        // A register that cannot be read gets no entry in values. The command goes on, and the
        // register shows as "unavailable" in the text and as an empty value in the JSON.
        if (kernel_.readRegister(found->id, r, &value)) {
            saved.values[r] = value;
        }
    }
    // The running task's registers are the CPU's own: only a switched-out task's are checked.
    std::vector<rimuhost::Finding> findings;
    if (found->id != kernel_.currentTask()) {
        findings = rimuhost::taskRegisterFindings(saved);
        if (rimuhost::Finding map; rimuhost::registerMapFinding(*target_.program, &map)) {
            findings.push_back(std::move(map));
        }
    }
    // A finding without a column concerns the whole set, so it marks each register that has a
    // value.
    auto marked = [&findings](const std::string &name) {
        for (const rimuhost::Finding &f : findings) {
            if (f.column == name || f.column.empty()) {
                return true;
            }
        }
        return false;
    };
    // Text and JSON are filled in the same loop, so both list the registers in the same order.
    rimuhost::Json registers = rimuhost::Json::object();
    std::string text = "Registers of task " + saved.task + "\n";
    for (int r = 0; r < rimuhost::kRegCount; ++r) {
        std::string name(rimuhost::hostRegisterName(r));
        auto value = saved.values.find(r);
        bool known = value != saved.values.end();
        registers[name] = known ? rimuhost::Json(hex32(value->second)) : rimuhost::Json();
        std::string shown = known ? hex32(value->second) : "unavailable";
        if (known && marked(name)) {
            shown += rimuhost::kernelCheckData().mark;
        }
        char line[64];
        // The name is padded to ten columns. For "r0" without a value the line takes 10 + 1 + 11 +
        // 1 = 23 characters of the 64; a longer line would be cut, losing its line end.
        std::snprintf(line, sizeof line, "%-10s %s\n", name.c_str(), shown.c_str());
        text += line;
    }
    if (json) {
        rimuhost::Json document = rimuhost::Json::object();
        document["task"] = taskJson(found->id, found->name);
        document["registers"] = std::move(registers);
        rimuhost::Json list = rimuhost::Json::array();
        for (const rimuhost::Finding &f : findings) {
            rimuhost::Json j = rimuhost::Json::object();
            j["rule"] = f.rule;
            j["text"] = f.text;
            j["register"] = f.column.empty() ? rimuhost::Json() : rimuhost::Json(f.column);
            list.push_back(std::move(j));
        }
        document["findings"] = std::move(list);
        *output = rimuhost::dumpCompact(document) + "\n";
        return true;
    }
    *output = text + viewFindingLines(findings);
    return true;
}

// Does not go through kernelUp(), so it still answers when the kernel was not found or the session
// is broken, and then gives the failure text.
bool Monitor::status(bool json, std::string *output) {
    rimuhost::Json doc = rimuhost::Json::object();
    doc["context"] = kernel_.context();
    doc["kernel"] = kernel_.kernelReady();
    doc["tasks"] = kernel_.tasks().size();
    doc["requests"] = kernel_.requests();
    doc["service_requests"] = engine_.requestsServed();
    doc["recording"] = recordPath_.empty() ? rimuhost::Json() : rimuhost::Json(recordPath_);
    doc["failure"] =
        kernel_.failure().empty() ? rimuhost::Json() : rimuhost::Json(kernel_.failure());
    if (json) {
        *output = rimuhost::dumpCompact(doc) + "\n";
        return true;
    }
    std::ostringstream out;
    out << "context " << kernel_.context() << ", kernel "
        << (kernel_.kernelReady() ? "found" : "not found") << ", " << kernel_.tasks().size()
        << " tasks\n"
        << kernel_.requests() << " requests to the plugin, " << engine_.requestsServed()
        << " service requests answered\n";
    if (!recordPath_.empty()) {
        out << "recording to " << recordPath_ << "\n";
    }
    if (!kernel_.failure().empty()) {
        out << "last failure: " << kernel_.failure() << "\n";
    }
    *output = out.str();
    return true;
}

// Every rule of the kernel checks over the whole kernel: one line per finding, then their
// count. With findings the command fails, as the bridge's does, so that a script sees it; the
// JSON document does not.
bool Monitor::check(bool json, std::string *output) {
    rimuhost::SessionReport report;
    // A failed walk returns false as well, so in text mode false means either findings or no view;
    // the output tells which.
    if (!walk("", &report, output)) {
        return false;
    }
    if (json) {
        *output = rimuhost::dumpCompact(rimuhost::checkJson(report)) + "\n";
        return true;
    }
    *output = rimuhost::checkText(report);
    return rimuhost::findingLines(report).empty();
}

// Who waits on whom over the whole kernel: each pended task's chain and the findings of the
// waits, as text, JSON ({"waits": ...}) or the graph for Graphviz.
bool Monitor::waits(bool json, bool dot, std::string *output) {
    rimuhost::SessionReport report;
    // The whole kernel is walked, because a chain of waits can pass through objects of different
    // types.
    if (!walk("", &report, output)) {
        return false;
    }
    rimuhost::WaitGraph graph = rimuhost::buildWaitGraph(report);
    if (dot) {
        *output = rimuhost::waitGraphDot(graph);
    } else if (json) {
        rimuhost::Json document = rimuhost::Json::object();
        document["waits"] = rimuhost::waitGraphJson(graph);
        *output = rimuhost::dumpCompact(document) + "\n";
    } else {
        *output = rimuhost::waitGraphText(graph);
    }
    return true;
}

// The fault view: the fault status registers, the exception the CPU is in, the task the
// kernel ran and its backtrace from the faulting instruction.
bool Monitor::fault(bool json, std::string *output) {
    rimuhost::SessionReport report;
    // The task table is enough here: the walk is needed for the current task.
    if (!walk("tasks", &report, output)) {
        return false;
    }
    // Remains empty when no task is current. The analysis below still runs then, with no task
    // registers to work from.
    std::vector<std::pair<int, uint64_t>> registers;
    const rimuhost::CurrentTask &current = report.currentTask;
    if (current.answered && current.id != 0 &&
        !rimuhost::readTaskRegisterSet(kernel_, current.id, &registers)) {
        *output = "rimu fault: the plugin failed while reading the task's registers\n";
        return false;
    }
    // Both pointers in target_ default to null and are used without a test, so whoever builds the
    // MonitorContext must set them.
    rimuhost::FaultReport fault =
        rimuhost::analyseFault(*target_.program, *target_.unwinder, current, registers);
    *output = json ? rimuhost::dumpCompact(rimuhost::faultJson(fault)) + "\n"
                   : rimuhost::faultText(fault);
    return true;
}

// A core file of the stopped target: the program's RAM and the extra regions, the CPU's
// registers for the thread that runs on it, and every other task's registers as the plugin
// reads them, each thread under its name. An existing file is kept unless --force.
bool Monitor::dump(const std::vector<std::string> &args, std::string *output) {
    rimuhost::CoreDumpRequest request;
    // Starts after the verb. --force may stand before or after the file name.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--force") {
            request.overwrite = true;
        } else if (request.corePath.empty()) {
            request.corePath = args[i];
        } else {
            *output = std::string("rimu dump: one file only\n") + kUsage;
            return false;
        }
    }
    if (request.corePath.empty()) {
        *output = std::string("rimu dump: FILE is missing\n") + kUsage;
        return false;
    }
    // The request borrows the program image and the CPU access by pointer; they must stay valid
    // until writeCoreDump returns.
    request.programPath = target_.programFile->path();
    request.program = &target_.programFile->image();
    request.source = target_.cpu;
    request.extraRegions = target_.extraRegions;
    const ThreadTable &table = target_.threads();
    const GdbThread &cpu = table.stopThread();
    request.cpuThreadId = cpu.id;
    request.cpuThreadName = cpu.name;
    for (const GdbThread &thread : table.threads()) {
        // The CPU's thread is passed through cpuThreadId and cpuThreadName, with its registers
        // coming from request.source. Adding it here would put it in the dump twice.
        if (thread.isCpu) {
            continue;
        }
        rimuhost::DumpThread other;
        other.id = thread.id;
        other.name = thread.name;
        for (int r = 0; r < rimuhost::kRegCount; ++r) {
            uint32_t value = 0;
            // A register the plugin cannot read is left unset, and the dump goes on.
            if (kernel_.readRegister(thread.taskId, r, &value)) {
                other.registers[size_t(r)] = value;
            }
        }
        request.otherThreads.push_back(std::move(other));
    }
    rimuhost::CoreDumpResult result;
    std::string error;
    if (!rimuhost::writeCoreDump(request, &result, &error)) {
        *output = "rimu dump: " + error + "\n";
        return false;
    }
    output->clear();
    for (const std::string &warning : result.warnings) {
        *output += "rimu dump: " + warning + "\n";
    }
    uint64_t bytes = 0;
    // Sums the regions reported as saved, not those requested.
    for (const rimuhost::DumpRegion &region : result.saved) {
        bytes += region.size;
    }
    *output += "rimu: wrote " + request.corePath + ": " + std::to_string(table.threads().size()) +
               " threads, " + std::to_string(result.saved.size()) + " memory regions (" +
               std::to_string(bytes) + " bytes), " + result.identity + "\n";
    return true;
}

bool Monitor::record(const std::string &path, std::string *output) {
    if (path == "stop") {
        if (recordPath_.empty()) {
            *output = "rimu: no recording\n";
            return false;
        }
        *output = "rimu: recorded to " + recordPath_ + "\n";
        // The reply above is built before this call, because stopRecording() clears recordPath_.
        stopRecording();
        // stopRecording() puts the server's own plugin back but leaves the session closed, so it
        // is opened and its tasks are read again here.
        kernel_.open("rimu-gdbserver");
        kernel_.refresh();
        return true;
    }
    // One recorder and one recording link exist, so a recording still running is finished before
    // the next begins. Without one this does nothing.
    stopRecording();
    std::string error;
    // Opened before the plugin is started, so that the record can hold the conversation from its
    // first request.
    if (!recorder_.open(path, false, &error)) {
        *output = "rimu: " + error + "\n";
        return false;
    }
    // A plugin process of its own from its first request: the plugin's request ids only grow,
    // so only a fresh plugin makes a record that plays back.
    bool self = target_.pluginPath.empty();
    // Without --plugin the server runs its own executable again through /proc/self/exe; main()
    // sees kPluginProcessArgument as the single argument and acts as the plugin. A --plugin
    // executable is started without extra arguments.
    std::unique_ptr<rimuhost::PluginLink> fresh = rimuhost::openPluginLink(
        engine_,
        rimuhost::PluginHosting::childProcess(
            self ? "/proc/self/exe" : target_.pluginPath, target_.timeoutMs,
            self ? std::vector<std::string>{kPluginProcessArgument} : std::vector<std::string>{}),
        &recorder_, &error);
    // Nothing has been switched yet: recordPath_ is empty and kernel_ still uses the serving link,
    // so closing the recorder is the whole cleanup.
    if (!fresh) {
        recorder_.close();
        *output = "rimu: cannot start the plugin for the recording: " + error + "\n";
        return false;
    }
    // A non-empty path is what marks a recording as running, for status() and stopRecording().
    recordPath_ = path;
    // False, unlike in stopRecording(): the serving plugin must not be ended, since the server
    // returns to it after the recording.
    kernel_.close(false);
    // Link and context are saved before setLink() and setContext() replace them.
    servingLink_ = &kernel_.link();
    servingContext_ = kernel_.context();
    // The member takes ownership before kernel_ is given the link, because the link has to live as
    // long as kernel_ uses it.
    recordLink_ = std::move(fresh);
    kernel_.setLink(*recordLink_);
    // The fresh process has had no context before, so its numbering starts at 1.
    kernel_.setContext(1);
    kernel_.open("rimu-gdbserver");
    kernel_.refresh();
    *output = "rimu: recording the plugin's conversation to " + path + "\n";
    return true;
}

void Monitor::stopRecording() {
    // Makes the call harmless without a recording, so record() and the end of the server can call
    // it unconditionally. A caller that wants to go on must open the kernel session again.
    if (recordPath_.empty()) {
        return;
    }
    // The recording ends as a plugin's whole life does, with Exit; then the server's own
    // plugin again, in a new context.
    kernel_.close(true);
    // What went wrong in the recording plugin's end is in the record; the server goes on.
    std::vector<std::string> notes;
    recordLink_->finish(&notes);
    // Order matters: finish() runs with the recorder still attached, so the plugin's end is in the
    // record, and the link lets go of the recorder before the file is closed.
    recordLink_->setRecorder(nullptr);
    recorder_.close();
    recordPath_.clear();
    kernel_.setLink(*servingLink_);
    // A number the serving plugin has not just used: context 1 before the recording becomes 2
    // after it, and 3 after the next one, since record() saves the current number each time.
    kernel_.setContext(servingContext_ + 1);
    // Destroyed last, once kernel_ points at the serving link again; earlier, kernel_ would refer
    // to a deleted link.
    recordLink_.reset();
}

} // namespace rimugdb
