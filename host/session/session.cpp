// A debugging session against the plugin over any target: the requests a debugger sends, in order.
#include "host/session/session.h"

#include "host/view/kernel_checks.h"
#include "host/view/object_types.h"
#include "host/program/target.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>

namespace rimuhost {

namespace {

// The registers shown for every task: pc, sp and lr, or with allRegisters every register of
// the host's numbering (those a task's saved context lacks answer a failure).
const int kTaskRegisters[] = {kRegPc, kRegSp, kRegLr};
constexpr int kLastContextRegister = kRegControl;

std::vector<int> shownRegisters(bool all) {
    if (!all) {
        return std::vector<int>(std::begin(kTaskRegisters), std::end(kTaskRegisters));
    }
    std::vector<int> regs;
    for (int r = kRegR0; r <= kLastContextRegister; ++r) {
        regs.push_back(r);
    }
    return regs;
}

// The longest list walked; task lists end at the kernel's number of task slots.
size_t maxObjectsPerList() {
    return kernelCheckData().maxObjectsPerList;
}

// Object-list statuses of the plugin.
constexpr int64_t kListEmpty = 1;
constexpr int64_t kListEnd = 2;

struct TaskRef {
    uint64_t id;
    std::string name;
};

// What every step of the session shares: the link, where results go, and whether to go on.
struct Walker {
    PluginLink &link;
    const Target &target;
    const SessionOptions &options;
    SessionReport &report;
    std::vector<TaskRef> tasks; // in the order of the task table
    size_t maxTasks = maxObjectsPerList();
    uint64_t nestedTask = 0; // the task nested requests name, once a task list is complete
    bool broken = false;     // the plugin misbehaved: stop asking

    Json params() const {
        Json p = Json::object();
        p["context"] = options.context;
        return p;
    }

    Json typeParams(int32_t typeId) const {
        Json p = params();
        p["objTypeId"] = typeId;
        return p;
    }

    // One request; false when no result came. *status is the result's "return" (-1 if none).
    bool ask(const std::string &method, const Json &p, Json *result, int64_t *status) {
        *status = -1;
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
        if (outcome == CallOutcome::ErrorAnswer) {
            report.notes.push_back(error);
            return false;
        }
        if (!getInteger(*result, "return", status)) {
            report.notes.push_back(method + ": the result has no integer \"return\"");
        }
        return true;
    }

    // The same with the params as text and the answer scanned flat (*answer valid until the
    // next request).
    bool ask(const char *method, ParamsText &p, const FlatRequest **answer, int64_t *status) {
        *status = -1;
        if (broken) {
            return false;
        }
        std::string error;
        CallOutcome outcome = link.call(method, p.text(), answer, &error);
        if (outcome == CallOutcome::Misbehaved) {
            if (link.misbehaviour().empty()) {
                report.notes.push_back(std::string(method) + ": " + error +
                                       "; the session ends here");
            }
            broken = true;
            return false;
        }
        if (outcome == CallOutcome::ErrorAnswer) {
            report.notes.push_back(error);
            return false;
        }
        if (!(*answer)->result.integer("return", status)) {
            report.notes.push_back(std::string(method) + ": the result has no integer \"return\"");
        }
        return true;
    }

    ParamsText flatParams() const { return ParamsText(options.context); }
    ParamsText flatTypeParams(int32_t typeId) const {
        ParamsText p = flatParams();
        p.integer("objTypeId", typeId);
        return p;
    }

    // A request whose only interest is a status other than 0.
    void askNoting(const std::string &method, const Json &p) {
        Json result;
        int64_t status = 0;
        if (ask(method, p, &result, &status) && status != 0) {
            note(method, status);
        }
    }

    void note(const std::string &method, int64_t status) {
        report.notes.push_back(method + " answered \"return\" " + std::to_string(status));
    }
};

std::string hex32(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// The address at the start of a cell such as "0x20001388 (fw_update)".
bool parseHexId(const std::string &text, uint64_t *value) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoull(text.c_str() + 2, &end, 16);
    return end != text.c_str() + 2 && (*end == '\0' || *end == ' ');
}

std::string taskCell(const TaskRef &task) {
    return task.name.empty() ? hex32(task.id) : hex32(task.id) + " (" + task.name + ")";
}

// One attribute of the current object as the table shows it; *status the plugin's status
// for it (-1 when no answer came).
std::string attributeCell(Walker &w, int32_t typeId, int32_t attributeId, int64_t *status) {
    ParamsText q = w.flatTypeParams(typeId);
    q.integer("objAtrId", attributeId).integer("valueType", 0);
    const FlatRequest *answer = nullptr;
    if (!w.ask("OSA_Client_ObjectListAttribute", q, &answer, status)) {
        *status = -1;
        return "(error)";
    }
    if (*status != 0) {
        return "(return " + std::to_string(*status) + ")";
    }
    const FlatMember *value = answer->result.member("objAtrValue");
    if (value == nullptr) {
        return {};
    }
    switch (value->kind) {
    case FlatMember::Text:
        return value->text;
    case FlatMember::Integer:
        // As the number's JSON text: negative ones signed, the others unsigned.
        return value->raw.front() == '-' ? std::to_string(value->integer)
                                         : std::to_string(static_cast<uint64_t>(value->integer));
    default: {
        Json other;
        parseStrict(value->raw, &other);
        return dumpCompact(other);
    }
    }
}

// The kernel's number of task slots, one bit each in a task wait mask; the longest list when
// the program does not say.
size_t kernelTaskSlots(const Target &target) {
    uint64_t bytes = 0;
    if (!target.typeSize(kernelCheckData().taskSlotsType, &bytes) || bytes == 0) {
        return maxObjectsPerList();
    }
    return std::min<size_t>(static_cast<size_t>(bytes) * 8, maxObjectsPerList());
}

void walkList(Walker &w, const ObjectType &type) {
    ObjectTable table;
    table.typeId = type.typeId;
    table.type = &type;
    table.title = type.title;
    table.displayPosition = type.displayPosition;
    for (size_t c = 0; c < type.columnCount; ++c) {
        table.header.push_back(type.columns[c].header);
        table.dropRank.push_back(type.columns[c].dropRank);
    }
    Json p = w.typeParams(type.typeId);
    p["showAllObjects"] = 0;
    Json result;
    int64_t status = 0;
    if (!w.ask("OSA_Client_ObjectListInit", p, &result, &status)) {
        return;
    }
    if (status != 0 && status != kListEmpty) {
        w.note("OSA_Client_ObjectListInit(" + std::to_string(type.typeId) + ")", status);
    }
    const size_t limit = isTaskType(type.typeId) ? w.maxTasks : maxObjectsPerList();
    std::vector<uint64_t> seen; // the Ids given so far: a ring that loops repeats one
    // A ring that does not end as it should: the rows before, and the line that says why.
    auto brokenRing = [&](const char *rule, const std::string &id) {
        bool endless =
            rule == std::string("ring_endless") || rule == std::string("ring_endless_tasks");
        size_t count = endless ? limit : table.rows.size();
        table.broken = ruleText(rule, {{"type", type.singular},
                                       {"types", type.plural},
                                       {"objects", count == 1 ? type.singular : type.plural},
                                       {"count", std::to_string(count)},
                                       {"id", id}});
        table.findings.push_back({rule, table.broken, -1, {}});
    };
    while (status == 0 && !w.broken) {
        if (table.rows.size() == limit) {
            brokenRing(isTaskType(type.typeId) ? "ring_endless_tasks" : "ring_endless", {});
            break;
        }
        std::vector<std::string> row;
        std::vector<int64_t> statuses;
        for (size_t c = 0; c < type.columnCount; ++c) {
            int64_t cellStatus = 0;
            // A column the host computes is filled by the checks, never asked of the plugin.
            row.push_back(type.columns[c].computed != nullptr
                              ? std::string()
                              : attributeCell(w, type.typeId, type.columns[c].attributeId,
                                              &cellStatus));
            statuses.push_back(cellStatus);
        }
        uint64_t id = 0;
        bool idAnswered = statuses[0] == 0 && parseHexId(row[0], &id);
        // A row whose object cannot be read is no object: the ring ends before it.
        if (const char *rule = unreadableObjectRule(w.target, idAnswered, id)) {
            brokenRing(rule, hex32(id));
            break;
        }
        if (idAnswered) {
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
                brokenRing("ring_repeats", hex32(id));
                break;
            }
            seen.push_back(id);
            if (isTaskType(type.typeId)) {
                w.tasks.push_back({id, row[1]});
            }
        }
        table.rows.push_back(std::move(row));
        table.cellStatus.push_back(std::move(statuses));
        ParamsText next = w.flatTypeParams(type.typeId);
        const FlatRequest *answer = nullptr;
        if (!w.ask("OSA_Client_ObjectListNext", next, &answer, &status)) {
            break;
        }
        if (status != 0 && status != kListEnd) {
            w.note("OSA_Client_ObjectListNext(" + std::to_string(type.typeId) + ")", status);
        }
    }
    w.ask("OSA_Client_ObjectListCleanup", w.typeParams(type.typeId), &result, &status);
    w.report.tables.push_back(std::move(table));
}

// Nested host requests: one that needs no host call, and one that makes host calls of its own.
void installNesting(Walker &w) {
    if (w.options.nestEvery <= 0) {
        return;
    }
    w.link.setInjectionHook([&w](PluginLink &l, const Json &) {
        if (l.depth() != 1 || l.pluginRequests() % w.options.nestEvery != 0) {
            return;
        }
        Json result;
        int64_t status = 0;
        ++w.report.nestedRequests;
        w.ask("OSA_Client_Poll", w.params(), &result, &status);
        if (w.nestedTask != 0) {
            Json p = w.params();
            p["taskId"] = w.nestedTask;
            ++w.report.nestedRequests;
            w.ask("OSA_Client_TaskNameGet", p, &result, &status);
        }
    });
}

void initPlugin(Walker &w) {
    Json init = w.params();
    init["versionRequired"] = 2;
    init["sharedLibPath"] = w.options.pluginPath;
    init["showHiddenTasks"] = 0;
    if (w.options.stopCache) {
        init["stopCache"] = 1;
    }
    Json result;
    int64_t status = 0;
    if (!w.ask("OSA_Client_OsaInit", init, &result, &status)) {
        return;
    }
    if (status != 0) {
        w.note("OSA_Client_OsaInit", status);
    }
    if (const Json *commands = findMember(result, "commands"); commands && commands->is_array()) {
        for (const Json &c : *commands) {
            if (c.is_string()) {
                w.report.commands.push_back(c.get<std::string>());
            }
        }
    }
}

// True when the plugin is ready to show the target.
bool initTarget(Walker &w) {
    const TargetFacts &facts = w.target.facts();
    Json p = w.params();
    p["tarnMajor"] = facts.tarnMajor;
    p["tarnMinor"] = facts.tarnMinor;
    p["tarnMicro"] = facts.tarnMicro;
    p["majorCpuType"] = facts.majorCpuType;
    p["minorCpuType"] = facts.minorCpuType;
    p["bigEndianTarget"] = w.target.bigEndian() ? 1 : 0;
    p["bigEndianHost"] = 0;
    p["logCommunication"] = 0;
    p["cpuAddressSize"] = 4;
    p["coreCount"] = facts.coreCount;
    if (facts.coreCount > 1) {
        Json ids = Json::array();
        for (uint32_t i = 1; i <= facts.coreCount; ++i) {
            ids.push_back(i);
        }
        p["coreIdList"] = ids;
    }
    Json result;
    int64_t status = 0;
    if (!w.ask("OSA_Client_TargetInit", p, &result, &status)) {
        return false;
    }
    w.report.targetInitStatus = status;
    if (status != 0) {
        w.note("OSA_Client_TargetInit", status);
    }
    return status == 0;
}

// Every object type the plugin wants shown, walked in table order.
void walkObjectLists(Walker &w,
                     const std::function<bool(const ObjectType &)> &wanted = nullptr) {
    w.maxTasks = kernelTaskSlots(w.target);
    for (size_t t = 0; t < kObjectTypeCount && !w.broken; ++t) {
        const ObjectType &type = kObjectTypes[t];
        if (wanted && !wanted(type)) {
            continue;
        }
        Json check = w.params();
        check["objTypeName"] = type.title;
        check["objTypeId"] = type.typeId;
        check["visible"] = 1;
        bool visible = type.shownByDefault;
        Json result;
        int64_t status = 0;
        if (w.ask("OSA_Client_GuiObjectCheck", check, &result, &status) && status == 0) {
            int64_t shown = 0;
            visible = getInteger(result, "visible", &shown) && shown != 0;
        }
        if (visible && !w.broken) {
            walkList(w, type);
            if (w.nestedTask == 0 && !w.tasks.empty()) {
                w.nestedTask = w.tasks.front().id;
            }
        }
    }
    std::stable_sort(w.report.tables.begin(), w.report.tables.end(),
                     [](const ObjectTable &a, const ObjectTable &b) {
                         return a.displayPosition < b.displayPosition;
                     });
}

void readTaskRegisters(Walker &w) {
    ObjectTable &registers = w.report.registers;
    registers.title = "Task registers";
    registers.header = {"Task", "Id"};
    const std::vector<int> shown = shownRegisters(w.options.allRegisters);
    for (int r : shown) {
        registers.header.emplace_back(hostRegisterName(r));
    }
    registers.dropRank.assign(registers.header.size(), 0);
    for (size_t t = 0; t < w.tasks.size() && !w.broken; ++t) {
        std::vector<std::string> row = {w.tasks[t].name, hex32(w.tasks[t].id)};
        std::vector<int64_t> statuses = {0, 0};
        for (int r : shown) {
            ParamsText p = w.flatParams();
            p.unsignedInteger("taskId", w.tasks[t].id).integer("register", r);
            const FlatRequest *answer = nullptr;
            int64_t status = 0;
            int64_t value = 0;
            if (!w.ask("OSA_Client_TaskRegisterRead", p, &answer, &status)) {
                row.push_back("(error)");
                status = -1;
            } else if (status != 0) {
                row.push_back("(return " + std::to_string(status) + ")");
            } else if (answer->result.integer("value", &value)) {
                row.push_back(hex32(static_cast<uint64_t>(value)));
                if (r == kRegSp) {
                    w.report.savedStackPointers.emplace_back(
                        w.tasks[t].id, static_cast<uint64_t>(value) & 0xffffffffU);
                }
            } else {
                row.push_back("(no value)");
                status = -1;
            }
            statuses.push_back(status);
        }
        registers.rows.push_back(row);
        registers.cellStatus.push_back(statuses);
    }
}

void readCurrentTask(Walker &w) {
    Json p = w.params();
    p["checkInKernel"] = 1;
    p["coreId"] = w.target.facts().currentCore + 1;
    p["coreInUserMode"] = 0;
    Json result;
    int64_t status = 0;
    if (!w.ask("OSA_Client_CurrentTaskGet", p, &result, &status)) {
        return;
    }
    int64_t id = 0;
    if (status != 0) {
        w.note("OSA_Client_CurrentTaskGet", status);
    } else if (getInteger(result, "taskId", &id)) {
        CurrentTask &current = w.report.currentTask;
        current.answered = true;
        current.id = static_cast<uint64_t>(id);
        for (const TaskRef &task : w.tasks) {
            if (task.id == current.id) {
                current.name = task.name;
            }
        }
    }
}

// The saved stack pointer of every listed task, for the stack checks of a view that reads no
// task registers.
void readStackPointers(Walker &w) {
    for (const TaskRef &task : w.tasks) {
        ParamsText p = w.flatParams();
        p.unsignedInteger("taskId", task.id).integer("register", kRegSp);
        const FlatRequest *answer = nullptr;
        int64_t status = 0;
        int64_t value = 0;
        if (w.ask("OSA_Client_TaskRegisterRead", p, &answer, &status) && status == 0 &&
            answer->result.integer("value", &value)) {
            w.report.savedStackPointers.emplace_back(task.id,
                                                     static_cast<uint64_t>(value) & 0xffffffffU);
        }
    }
}

// The cleanups, the event-log dump when asked for, and Exit.
void endSession(Walker &w, bool targetReady) {
    Json result;
    int64_t status = 0;
    if (targetReady) {
        w.ask("OSA_Client_TargetCleanup", w.params(), &result, &status);
    }
    w.ask("OSA_Client_OsaCleanup", w.params(), &result, &status);
    w.link.setInjectionHook(nullptr);
    if (!w.options.eventLogDir.empty()) {
        Json dump = Json::object();
        dump["dirPath"] = w.options.eventLogDir;
        w.askNoting("OSA_Client_HistoryLogDump", dump);
    }
    w.ask("OSA_Client_Exit", w.params(), &result, &status);
}

// One column of task references, given as object headers, made to name the tasks by their Id.
void showColumnAsTasks(const Walker &w, ObjectTable &table, size_t c, uint64_t headerOffset) {
    for (std::vector<std::string> &row : table.rows) {
        uint64_t header = 0;
        if (c >= row.size() || !parseHexId(row[c], &header)) {
            continue;
        }
        for (const TaskRef &t : w.tasks) {
            if (t.id + headerOffset == header) {
                row[c] = taskCell(t);
            }
        }
    }
}

// The plugin names a mutex's owner by the owning task's object header (the task's address
// plus the offset of its `core` member); the view names it by the task's Id, as the task table
// does.
void showOwnersAsTasks(Walker &w) {
    FieldInfo core;
    if (!w.target.structFieldFind("RIMU_TASK", "core", &core)) {
        return;
    }
    for (ObjectTable &table : w.report.tables) {
        for (size_t c = 0; table.type != nullptr && c < table.type->columnCount; ++c) {
            if (table.type->columns[c].type == ColumnType::Task) {
                showColumnAsTasks(w, table, c, core.offset);
            }
        }
    }
}

} // namespace

bool runSession(PluginLink &link, const Target &target, const SessionOptions &options,
                SessionReport *report) {
    auto started = std::chrono::steady_clock::now();
    Walker w{link, target, options, *report, {}};
    installNesting(w);
    initPlugin(w);
    bool targetReady = initTarget(w);
    if (targetReady) {
        w.askNoting("OSA_Client_TargetNotify", [&] {
            Json p = w.params();
            p["notice"] = 0;
            return p;
        }());
        walkObjectLists(w);
        readTaskRegisters(w);
        readCurrentTask(w);
        showOwnersAsTasks(w);
        checkKernel(target, options, report);
    }
    endSession(w, targetReady);
    report->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return link.misbehaviour().empty();
}

bool walkOpenSession(PluginLink &link, const Target &target, const SessionOptions &options,
                     const std::string &tableKey, SessionReport *report) {
    auto started = std::chrono::steady_clock::now();
    Walker w{link, target, options, *report, {}};
    report->targetInitStatus = 0;
    if (tableKey.empty()) {
        walkObjectLists(w);
    } else {
        // The table asked for, after the task list when its cells name tasks.
        bool namesTasks = false;
        for (size_t t = 0; t < kObjectTypeCount; ++t) {
            const ObjectType &type = kObjectTypes[t];
            for (size_t c = 0; c < type.columnCount && tableKey == type.key; ++c) {
                namesTasks = namesTasks || type.columns[c].type == ColumnType::Task;
            }
        }
        walkObjectLists(w, [&](const ObjectType &type) {
            return tableKey == type.key || (namesTasks && isTaskType(type.typeId));
        });
        auto other = [&](const ObjectTable &table) {
            return table.type == nullptr || tableKey != table.type->key;
        };
        showOwnersAsTasks(w);
        report->tables.erase(
            std::remove_if(report->tables.begin(), report->tables.end(), other),
            report->tables.end());
    }
    readCurrentTask(w);
    if (tableKey.empty()) {
        showOwnersAsTasks(w);
    }
    bool tasksShown = std::any_of(report->tables.begin(), report->tables.end(),
                                  [](const ObjectTable &t) { return isTaskType(t.typeId); });
    if (tasksShown) {
        readStackPointers(w);
    }
    if (!w.broken) {
        checkKernel(target, options, report);
    }
    report->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return !w.broken;
}

bool readTaskRegisterSet(PluginLink &link, const Target &target, const SessionOptions &options,
                         uint64_t taskId, std::vector<std::pair<int, uint64_t>> *registers) {
    SessionReport scratch;
    Walker w{link, target, options, scratch, {}};
    for (int r = kRegR0; r <= kLastContextRegister && !w.broken; ++r) {
        ParamsText p = w.flatParams();
        p.unsignedInteger("taskId", taskId).integer("register", r);
        const FlatRequest *answer = nullptr;
        int64_t status = 0;
        int64_t value = 0;
        if (w.ask("OSA_Client_TaskRegisterRead", p, &answer, &status) && status == 0 &&
            answer->result.integer("value", &value)) {
            registers->emplace_back(r, static_cast<uint64_t>(value) & 0xffffffffU);
        }
    }
    return !w.broken;
}

} // namespace rimuhost
