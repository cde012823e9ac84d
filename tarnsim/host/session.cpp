// The session the tarnsim command runs, and the OS view it prints.
#include "tarnsim/host/session.h"

#include "tarnsim/host/service_engine.h"
#include "tarnsim/model/target.h"

#include <chrono>
#include <cstdlib>

namespace tarnsim {

namespace {

// Drives a plugin through one whole session over a PluginLink and renders what came back as text.
// runSession sends the start-up requests, asks per object type whether to show it, walks the
// visible lists, reads registers for the task ids found on the way, then shuts the plugin down.
// Each request goes through Walker::ask, which turns failures into report notes and, once the link
// reports misbehaviour, refuses further requests. The static tables decide which object types,
// attributes and registers are asked for. printReport works later from the filled SessionReport
// and the link's counters and engine.
struct AttributeColumn {
    int32_t id;
    const char *header;
};

// The null header ends the array, not the id, since 0 is also the real id of the first column. Id
// and Name must stay first and second: walkList takes a task's id from row[0] and its name from
// row[1]. The order here is the display order, so ids need not ascend (11 stands between 4 and 5).
constexpr AttributeColumn kTaskColumns[] = {
    {0, "Id"},          {1, "Name"},         {2, "Status"},
    {3, "Priority"},    {4, "Active"},       {11, "Preempt"},
    {5, "Pended on"},   {6, "Mutexes"},      {7, "Mutex waiters"},
    {8, "Stack size"},  {10, "Stack start"}, {18, "Slice"},
    {19, "Slice left"}, {20, "Exit code"},   {21, "Timeout"},
    {22, "TLS offset"}, {0, nullptr},
};

constexpr AttributeColumn kTimerColumns[] = {
    {0, "Id"},      {1, "Name"},          {12, "Remaining"}, {13, "Active"}, {14, "Alarm"},
    {15, "Repeat"}, {26, "Repeat ticks"}, {16, "Function"},  {17, "Input"},  {0, nullptr},
};

// Attribute ids have a meaning only together with an object type: 22 is the owner here but the TLS
// offset in the task columns.
constexpr AttributeColumn kMutexColumns[] = {
    {0, "Id"},
    {1, "Name"},
    {9, "Waiters"},
    {22, "Owner"},
    {23, "Nesting"},
    {24, "Inherit"},
    {25, "Top waiter priority"},
    {0, nullptr},
};

const AttributeColumn kSemaphoreColumns[] = {
    {0, "Id"}, {1, "Name"}, {9, "Waiters"}, {32, "Count"}, {0, nullptr}};
const AttributeColumn kQueueColumns[] = {{0, "Id"},        {1, "Name"},      {9, "Waiters"},
                                         {42, "Messages"}, {43, "Capacity"}, {44, "Message size"},
                                         {0, nullptr}};
const AttributeColumn kEventFlagColumns[] = {{0, "Id"},     {1, "Name"},       {9, "Waiters"},
                                             {52, "Flags"}, {53, "Requested"}, {0, nullptr}};
const AttributeColumn kBlockPoolColumns[] = {{0, "Id"},          {1, "Name"},       {9, "Waiters"},
                                             {62, "Block size"}, {63, "Available"}, {64, "Total"},
                                             {0, nullptr}};
const AttributeColumn kMemoryPoolColumns[] = {
    {0, "Id"},    {1, "Name"},       {9, "Waiters"},           {72, "Available"},
    {73, "Size"}, {74, "Fragments"}, {75, "Smallest request"}, {0, nullptr}};

// One list to ask for. shownByDefault counts only when the plugin gives no usable answer to
// GuiObjectCheck, and columns must end in a null header, or walkList runs past the array.
struct ObjectType {
    int32_t typeId;
    const char *name;
    bool shownByDefault;
    const AttributeColumn *columns;
};

// Ids 9 to 11 are the second views of tasks, timers and mutexes; the plugin says (through
// GuiObjectCheck) which view of each pair the kernel build wants shown.
const ObjectType kObjectTypes[] = {
    {1, "Tasks", true, kTaskColumns},
    {2, "Timers", true, kTimerColumns},
    {3, "Mutexes", true, kMutexColumns},
    {4, "Semaphores", true, kSemaphoreColumns},
    {5, "Queues", true, kQueueColumns},
    {6, "Event flags", true, kEventFlagColumns},
    {7, "Block pools", true, kBlockPoolColumns},
    {8, "Memory pools", true, kMemoryPoolColumns},
    {9, "Tasks", false, kTaskColumns},
    {10, "Timers", false, kTimerColumns},
    {11, "Mutexes", false, kMutexColumns},
};

// The registers shown for every task.
const struct {
    int reg;
    const char *name;
} kTaskRegisters[] = {{kRegPc, "pc"}, {kRegSp, "sp"}, {kRegLr, "lr"}};

// Bounds the walk when a plugin keeps answering 0 to ObjectListNext and never reports the end.
constexpr int kMaxObjectsPerList = 1000;

// Object-list statuses of the plugin.
constexpr int64_t kListEmpty = 1;
// The normal end of a walk: it stops the loop in walkList without leaving a note, unlike other
// non-zero statuses.
constexpr int64_t kListEnd = 2;

// Shared state of one session, used by the main sequence and by the requests nested in it. It
// holds references only, so the link, target, options and report must outlive it.
struct Walker {
    PluginLink &link;
    const Target &target;
    const SessionOptions &options;
    SessionReport &report;
    // Never reset, so a fault met in a nested request also stops the outer walk.
    bool broken = false; // the plugin misbehaved: stop asking

    Json params() const {
        Json p = Json::object();
        p["context"] = options.context;
        return p;
    }

    // One request; false when no result came. *status is the result's "return" (-1 if none).
    bool ask(const std::string &method, const Json &p, Json *result, int64_t *status) {
        *status = -1;
        // Lets callers carry on with their sequence after a fault: later requests, the cleanups
        // included, return false here without reaching the link.
        if (broken) {
            return false;
        }
        std::string error;
        CallOutcome outcome = link.call(method, p, result, &error);
        if (outcome == CallOutcome::Misbehaved) {
            // The plugin's own faults are reported by the link; this says where talk ended.
            if (link.misbehaviour().empty()) {
                report.notes.push_back(method + ": " + error + "; the session ends here");
            }
            broken = true;
            return false;
        }
        // An error answer costs just this request; broken stays false and the session goes on.
        if (outcome == CallOutcome::ErrorAnswer) {
            report.notes.push_back(error);
            return false;
        }
        // A result without an integer "return" still counts as an answer, so the function returns
        // true and callers must check the status as well.
        if (!getInteger(*result, "return", status)) {
            report.notes.push_back(method + ": the result has no integer \"return\"");
        }
        return true;
    }

    void note(const std::string &method, int64_t status) {
        report.notes.push_back(method + " answered \"return\" " + std::to_string(status));
    }
};

// Pads to at least eight digits, so 0x1f becomes "0x0000001f". Wider values are not cut: a
// negative number cast to uint64_t prints sixteen digits, which still fits the buffer.
std::string hex32(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

bool parseHexId(const std::string &text, uint64_t *value) {
    // At least one character must follow the prefix; a bare "0x" is refused.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoull(text.c_str() + 2, &end, 16);
    // The whole text must have been consumed: "0x20zz" stops at the first z and is refused, so a
    // cell such as "(error)" or a half-number never becomes a task id.
    return end != nullptr && *end == '\0';
}

// Reads one object list by Init, then for each object its attributes followed by Next, then
// Cleanup. The plugin keeps the position, as no request names an object, so a row's attributes
// must all be read before Next. Tasks found are appended to taskIds and taskNames, which stay
// parallel.
void walkList(Walker &w, const ObjectType &type, const std::string &title,
              std::vector<uint64_t> *taskIds, std::vector<std::string> *taskNames) {
    ObjectTable table;
    table.typeId = type.typeId;
    table.title = title;
    for (const AttributeColumn *c = type.columns; c->header != nullptr; ++c) {
        table.header.push_back(c->header);
    }
    Json p = w.params();
    p["objTypeId"] = type.typeId;
    p["showAllObjects"] = 0;
    Json result;
    int64_t status = 0;
    // Without an answer to Init there is no list to clean up, and no table is added to the report.
    if (!w.ask("OSA_Client_ObjectListInit", p, &result, &status)) {
        return;
    }
    // An empty list is no fault. Any non-zero status skips the loop, yet Cleanup is still sent and
    // the table is kept with its headers and no rows.
    if (status != 0 && status != kListEmpty) {
        w.note("OSA_Client_ObjectListInit(" + std::to_string(type.typeId) + ")", status);
    }
    bool isTask = type.typeId == 1 || type.typeId == 9;
    // status first holds Init's answer and afterwards that of each Next, so the loop runs while
    // the latest one is 0.
    for (int n = 0; status == 0 && n < kMaxObjectsPerList && !w.broken; ++n) {
        std::vector<std::string> row;
        for (const AttributeColumn *c = type.columns; c->header != nullptr; ++c) {
            Json q = w.params();
            q["objTypeId"] = type.typeId;
            q["objAtrId"] = c->id;
            q["valueType"] = 0;
            int64_t attrStatus = 0;
            // Stays blank when the status is 0 but the result has no "objAtrValue".
            std::string cell;
            if (!w.ask("OSA_Client_ObjectListAttribute", q, &result, &attrStatus)) {
                // A failed attribute still fills its cell, which keeps the row aligned with the
                // header; a status of 3 shows as "(return 3)".
                cell = "(error)";
            } else if (attrStatus != 0) {
                cell = "(return " + std::to_string(attrStatus) + ")";
            } else if (const Json *value = findMember(result, "objAtrValue")) {
                // Strings are taken bare, since dumping them as JSON would add quotes; a number 5
                // becomes the text "5".
                cell = value->is_string() ? value->get<std::string>() : dumpCompact(*value);
            }
            row.push_back(cell);
        }
        uint64_t id = 0;
        // Rows whose id is not a hex string still show in the table, but their tasks get no
        // register reads.
        if (isTask && parseHexId(row[0], &id)) {
            taskIds->push_back(id);
            taskNames->push_back(row[1]);
        }
        table.rows.push_back(row);
        Json next = w.params();
        next["objTypeId"] = type.typeId;
        if (!w.ask("OSA_Client_ObjectListNext", next, &result, &status)) {
            break;
        }
        if (status != 0 && status != kListEnd) {
            w.note("OSA_Client_ObjectListNext(" + std::to_string(type.typeId) + ")", status);
        }
    }
    // Also sent after the row cap or a failed Next, so that each list whose Init was answered gets
    // its Cleanup request, unless the session is broken.
    Json cleanup = w.params();
    cleanup["objTypeId"] = type.typeId;
    w.ask("OSA_Client_ObjectListCleanup", cleanup, &result, &status);
    w.report.tables.push_back(std::move(table));
}

} // namespace

// Runs the session in a fixed order: OsaInit, TargetInit, the object lists, registers and current
// task, TargetCleanup, OsaCleanup, Exit. A failed step leaves a note and the sequence continues,
// except that a failed TargetInit skips all the work on the target.
bool runSession(PluginLink &link, const Target &target, const SessionOptions &options,
                SessionReport *report) {
    auto started = std::chrono::steady_clock::now();
    Walker w{link, target, options, *report};
    // Stays 0 until a walked list has yielded a task id; up to then the hook sends the Poll
    // request alone.
    uint64_t firstTask = 0;
    // The test also keeps the modulo in the hook from dividing by zero.
    if (options.nestEvery > 0) {
        link.setInjectionHook([&w, &options, &firstTask](PluginLink &l, const Json &) {
            // With nestEvery 3, the hook acts when the count of plugin requests is 3, 6, 9 and so
            // on, and only at depth 1.
            if (l.depth() != 1 || l.pluginRequests() % options.nestEvery != 0) {
                return;
            }
            // A request that needs no host call, and one that makes host calls of its own.
            Json result;
            // The hook needs its own result and status: it runs while an outer request is under
            // way, and the variables of runSession belong to that one.
            int64_t status = 0;
            ++w.report.nestedRequests;
            w.ask("OSA_Client_Poll", w.params(), &result, &status);
            if (firstTask != 0) {
                Json p = w.params();
                p["taskId"] = firstTask;
                ++w.report.nestedRequests;
                w.ask("OSA_Client_TaskNameGet", p, &result, &status);
            }
        });
    }

    const TargetFacts &facts = target.facts();
    Json result;
    int64_t status = 0;
    Json init = w.params();
    init["versionRequired"] = 2;
    init["sharedLibPath"] = options.pluginPath;
    init["showHiddenTasks"] = 0;
    if (w.ask("OSA_Client_OsaInit", init, &result, &status)) {
        if (status != 0) {
            w.note("OSA_Client_OsaInit", status);
        }
        // Commands are collected whatever the status was, and entries that are not strings are
        // passed over.
        if (const Json *commands = findMember(result, "commands");
            commands && commands->is_array()) {
            for (const Json &c : *commands) {
                if (c.is_string()) {
                    report->commands.push_back(c.get<std::string>());
                }
            }
        }
    }

    Json targetInit = w.params();
    targetInit["tarnMajor"] = facts.tarnMajor;
    targetInit["tarnMinor"] = facts.tarnMinor;
    targetInit["tarnMicro"] = facts.tarnMicro;
    targetInit["majorCpuType"] = facts.majorCpuType;
    targetInit["minorCpuType"] = facts.minorCpuType;
    targetInit["bigEndianTarget"] = target.bigEndian() ? 1 : 0;
    targetInit["bigEndianHost"] = 0;
    targetInit["logCommunication"] = 0;
    targetInit["cpuAddressSize"] = 4;
    targetInit["coreCount"] = facts.coreCount;
    if (facts.coreCount > 1) {
        Json ids = Json::array();
        // Core ids are sent counting from 1: four cores give [1, 2, 3, 4]. A single-core target
        // gets no coreIdList at all.
        for (uint32_t i = 1; i <= facts.coreCount; ++i) {
            ids.push_back(i);
        }
        targetInit["coreIdList"] = ids;
    }
    // Stays false when TargetInit gets no answer, just as when it answers non-zero.
    bool targetReady = false;
    if (w.ask("OSA_Client_TargetInit", targetInit, &result, &status)) {
        targetReady = status == 0;
        if (status != 0) {
            w.note("OSA_Client_TargetInit", status);
        }
    }

    if (targetReady) {
        Json notify = w.params();
        notify["notice"] = 0;
        if (w.ask("OSA_Client_TargetNotify", notify, &result, &status) && status != 0) {
            w.note("OSA_Client_TargetNotify", status);
        }

        std::vector<uint64_t> taskIds;
        std::vector<std::string> taskNames;
        for (const ObjectType &type : kObjectTypes) {
            Json check = w.params();
            check["objTypeName"] = type.name;
            check["objTypeId"] = type.typeId;
            check["visible"] = 1;
            bool visible = type.shownByDefault;
            std::string title = type.name;
            // An answer with status 0 overrides the default, and if it lacks an integer "visible"
            // the list is hidden. With an error or another status the default stands, so type 1 is
            // walked and type 9 is not.
            if (w.ask("OSA_Client_GuiObjectCheck", check, &result, &status) && status == 0) {
                int64_t shown = 0;
                visible = getInteger(result, "visible", &shown) && shown != 0;
                getText(result, "objTypeName", &title);
            }
            if (visible && !w.broken) {
                walkList(w, type, title, &taskIds, &taskNames);
                if (firstTask == 0 && !taskIds.empty()) {
                    firstTask = taskIds[0];
                }
            }
        }

        // Built only now because it needs the ids gathered by the task walks. The table is added
        // even when no task was found, with headers alone.
        ObjectTable registers;
        registers.title = "Task registers";
        registers.header = {"Task", "Id"};
        for (const auto &r : kTaskRegisters) {
            registers.header.push_back(r.name);
        }
        for (size_t t = 0; t < taskIds.size() && !w.broken; ++t) {
            std::vector<std::string> row = {taskNames[t], hex32(taskIds[t])};
            for (const auto &r : kTaskRegisters) {
                Json p = w.params();
                p["taskId"] = taskIds[t];
                p["register"] = r.reg;
                int64_t value = 0;
                if (!w.ask("OSA_Client_TaskRegisterRead", p, &result, &status)) {
                    row.push_back("(error)");
                } else if (status != 0) {
                    row.push_back("(return " + std::to_string(status) + ")");
                } else if (getInteger(result, "value", &value)) {
                    row.push_back(hex32(static_cast<uint64_t>(value)));
                } else {
                    row.push_back("(no value)");
                }
            }
            registers.rows.push_back(row);
        }
        report->tables.push_back(std::move(registers));

        Json current = w.params();
        current["checkInKernel"] = 1;
        // The target model counts cores from 0 and the plugin from 1, in line with coreIdList:
        // core 0 is sent as 1.
        current["coreId"] = facts.currentCore + 1;
        current["coreInUserMode"] = 0;
        if (w.ask("OSA_Client_CurrentTaskGet", current, &result, &status)) {
            int64_t id = 0;
            if (status != 0) {
                w.note("OSA_Client_CurrentTaskGet", status);
            } else if (getInteger(result, "taskId", &id)) {
                report->currentTask = hex32(static_cast<uint64_t>(id));
                // Adds the name seen in the task list; an id that was not listed, or whose name is
                // empty, is reported as the number alone.
                for (size_t t = 0; t < taskIds.size(); ++t) {
                    if (taskIds[t] == static_cast<uint64_t>(id) && !taskNames[t].empty()) {
                        report->currentTask += " (" + taskNames[t] + ")";
                    }
                }
            }
        }
        // Sent only after a successful TargetInit. The shutdown mirrors the start: target first,
        // then OsaCleanup.
        w.ask("OSA_Client_TargetCleanup", w.params(), &result, &status);
    }
    w.ask("OSA_Client_OsaCleanup", w.params(), &result, &status);
    // The hook holds references to locals of this function, so it must be removed before
    // returning. Any early return added above has to do the same.
    link.setInjectionHook(nullptr);
    w.ask("OSA_Client_Exit", w.params(), &result, &status);
    report->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Judged by the link's misbehaviour text alone; error answers and non-zero statuses show up as
    // notes but do not make the session fail.
    return link.misbehaviour().empty();
}

// Lays cells out in left-aligned columns two spaces apart. The header fixes the number of columns:
// extra cells in a row are dropped and missing ones print blank. Widths count bytes, not displayed
// characters.
std::string formatTable(const std::vector<std::string> &header,
                        const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> widths(header.size(), 0);
    for (size_t c = 0; c < header.size(); ++c) {
        widths[c] = header[c].size();
    }
    for (const auto &row : rows) {
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string out;
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < widths.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            text += cell;
            if (c + 1 < widths.size()) {
                // Cannot go below zero, because each width is the longest cell of its column. With
                // "Id" over "0x10" the width is 4, so "Id" gets 4 - 2 + 2 = 4 spaces.
                text.append(widths[c] - cell.size() + 2, ' ');
            }
        }
        // Blank cells at the end of a row would otherwise leave the padding of the columns before
        // them.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out += text + "\n";
    };
    line(header);
    for (const auto &row : rows) {
        line(row);
    }
    return out;
}

// Prints the tables first, then the optional sections, and ends with a summary line that always
// appears. Sections with nothing to say are left out with their headings, but empty tables are
// printed, with a count of 0.
void printReport(const SessionReport &report, const PluginLink &link, FILE *out) {
    for (const ObjectTable &table : report.tables) {
        std::fprintf(out, "%s (%zu)\n%s\n", table.title.c_str(), table.rows.size(),
                     formatTable(table.header, table.rows).c_str());
    }
    if (!report.currentTask.empty()) {
        std::fprintf(out, "Current task: %s\n\n", report.currentTask.c_str());
    }
    // The link may have no engine; messages and host problems are then skipped and the served
    // count is given as 0.
    const ServiceEngine *engine = link.engine();
    if (engine != nullptr && !engine->messages().empty()) {
        std::fprintf(out, "Messages from the plugin\n");
        for (const DisplayedMessage &m : engine->messages()) {
            std::string text = m.text;
            // Only line ends at the close of the text are cut, as the format adds its own; those
            // inside a message remain.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            std::fprintf(out, "  [%s %lld] %s\n", m.question ? "question" : "type",
                         static_cast<long long>(m.messageType), text.c_str());
        }
        std::fprintf(out, "\n");
    }
    bool anyNotes = !report.notes.empty() || (engine != nullptr && !engine->problems().empty());
    if (anyNotes) {
        std::fprintf(out, "Notes\n");
        for (const std::string &n : report.notes) {
            std::fprintf(out, "  %s\n", n.c_str());
        }
        if (engine != nullptr) {
            // The prefix separates problems the host engine found in the plugin's requests from
            // the session's own notes above.
            for (const std::string &p : engine->problems()) {
                std::fprintf(out, "  host: %s\n", p.c_str());
            }
        }
        std::fprintf(out, "\n");
    }
    if (!link.misbehaviour().empty()) {
        std::fprintf(out, "The plugin misbehaved: %s\n", link.misbehaviour().c_str());
    }
    std::fprintf(out,
                 "Served %lld service requests of the plugin during %lld host requests in %.3f s\n",
                 static_cast<long long>(engine != nullptr ? engine->requestsServed() : 0),
                 static_cast<long long>(link.hostRequests()), report.seconds);
}

} // namespace tarnsim
