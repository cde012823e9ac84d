// A whole debugging session against the plugin over any target, and the view of a stop in the
// session a debugger keeps open.
#include "host/session/session.h"

#include "host/program/hex_text.h"
#include "host/view/kernel_checks.h"
#include "host/session/kernel_client.h"
#include "host/view/object_types.h"
#include "host/program/inferior.h"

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

// What every step of the session shares: the plugin session, where results go, and the
// options.
struct Walker {
    KernelClient &kernel;
    const Inferior &target;
    const SessionOptions &options;
    SessionReport &report;

    bool broken() const { return kernel.broken(); }
};

std::string taskCell(const TaskRef &task) {
    return task.name.empty() ? hex32(task.id) : hex32(task.id) + " (" + task.name + ")";
}

// Nested host requests: one that needs no host call, and one that makes host calls of its own
// (once a task list is complete).
void installNesting(Walker &w) {
    if (w.options.nestEvery <= 0) {
        return;
    }
    w.kernel.link().setInjectionHook([&w](PluginLink &l, const Json &) {
        if (l.depth() != 1 || l.pluginRequests() % w.options.nestEvery != 0) {
            return;
        }
        Json result;
        int64_t status = 0;
        ++w.report.nestedRequests;
        w.kernel.ask("OSA_Client_Poll", w.kernel.params(), &result, &status);
        if (uint64_t task = w.kernel.firstListedTask(); task != 0) {
            Json p = w.kernel.params();
            p["taskId"] = task;
            ++w.report.nestedRequests;
            w.kernel.ask("OSA_Client_TaskNameGet", p, &result, &status);
        }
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
    const std::vector<TaskRef> &tasks = w.kernel.listedTasks();
    for (size_t t = 0; t < tasks.size() && !w.broken(); ++t) {
        std::vector<std::string> row = {tasks[t].name, hex32(tasks[t].id)};
        std::vector<int64_t> statuses = {0, 0};
        for (int r : shown) {
            RegisterAnswer answer = w.kernel.readTaskRegister(tasks[t].id, r);
            int64_t status = answer.status;
            if (!answer.answered) {
                row.push_back("(error)");
                status = -1;
            } else if (status != 0) {
                row.push_back("(return " + std::to_string(status) + ")");
            } else if (answer.hasValue) {
                row.push_back(hex32(static_cast<uint64_t>(answer.value)));
                if (r == kRegSp) {
                    w.report.savedStackPointers.emplace_back(
                        tasks[t].id, static_cast<uint64_t>(answer.value) & 0xffffffffU);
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

// The saved stack pointer of every listed task, for the stack checks of a view that reads no
// task registers.
void readStackPointers(Walker &w) {
    for (const TaskRef &task : w.kernel.listedTasks()) {
        RegisterAnswer answer = w.kernel.readTaskRegister(task.id, kRegSp);
        if (answer.answered && answer.status == 0 && answer.hasValue) {
            w.report.savedStackPointers.emplace_back(task.id, static_cast<uint64_t>(answer.value) &
                                                                  0xffffffffU);
        }
    }
}

// One column of task references, given as object headers, made to name the tasks by their Id.
void showColumnAsTasks(const Walker &w, ObjectTable &table, size_t c, uint64_t headerOffset) {
    for (std::vector<std::string> &row : table.rows) {
        uint64_t header = 0;
        if (c >= row.size() || !parseHexId(row[c], &header)) {
            continue;
        }
        for (const TaskRef &t : w.kernel.listedTasks()) {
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

// Notes of the session go to the report while it runs, and nowhere again after.
class NotesInto {
  public:
    NotesInto(KernelClient &kernel, std::vector<std::string> *notes)
        : kernel_(kernel), before_(kernel.notes()) {
        kernel_.setNotes(notes);
    }
    ~NotesInto() { kernel_.setNotes(before_); }
    NotesInto(const NotesInto &) = delete;
    NotesInto &operator=(const NotesInto &) = delete;

  private:
    KernelClient &kernel_;
    std::vector<std::string> *before_;
};

} // namespace

bool runSession(PluginLink &link, const Inferior &target, const SessionOptions &options,
                SessionReport *report) {
    auto started = std::chrono::steady_clock::now();
    KernelClient kernel(link, target, options.context);
    kernel.setNotes(&report->notes);
    kernel.setStopCache(options.stopCache);
    Walker w{kernel, target, options, *report};
    installNesting(w);
    kernel.open(options.pluginPath);
    report->commands = kernel.commands();
    int64_t status = -1;
    if (kernel.initTarget(&status)) {
        report->targetInitStatus = status;
    }
    if (kernel.kernelReady()) {
        kernel.notifyStop();
        kernel.walkLists({}, &report->tables);
        readTaskRegisters(w);
        kernel.readCurrentTask(&report->currentTask);
        showOwnersAsTasks(w);
        checkKernel(target, options, report);
    }
    kernel.cleanUp();
    link.setInjectionHook(nullptr);
    if (!options.eventLogDir.empty()) {
        kernel.dumpEventLog(options.eventLogDir);
    }
    kernel.exitPlugin();
    report->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return link.misbehaviour().empty();
}

bool walkOpenSession(KernelClient &kernel, const SessionOptions &options,
                     const std::string &tableKey, SessionReport *report) {
    auto started = std::chrono::steady_clock::now();
    NotesInto notes(kernel, &report->notes);
    kernel.forgetListedTasks();
    Walker w{kernel, kernel.target(), options, *report};
    report->targetInitStatus = 0;
    if (tableKey.empty()) {
        kernel.walkLists({}, &report->tables);
    } else {
        // The table asked for, after the task list when its cells name tasks.
        bool namesTasks = false;
        for (size_t t = 0; t < kObjectTypeCount; ++t) {
            const ObjectType &type = kObjectTypes[t];
            for (size_t c = 0; c < type.columnCount && tableKey == type.key; ++c) {
                namesTasks = namesTasks || type.columns[c].type == ColumnType::Task;
            }
        }
        ListFilter filter;
        filter.types = [&](const ObjectType &type) {
            return tableKey == type.key || (namesTasks && isTaskType(type.typeId));
        };
        kernel.walkLists(filter, &report->tables);
        auto other = [&](const ObjectTable &table) {
            return table.type == nullptr || tableKey != table.type->key;
        };
        showOwnersAsTasks(w);
        report->tables.erase(std::remove_if(report->tables.begin(), report->tables.end(), other),
                             report->tables.end());
    }
    kernel.readCurrentTask(&report->currentTask);
    if (tableKey.empty()) {
        showOwnersAsTasks(w);
    }
    bool tasksShown = std::any_of(report->tables.begin(), report->tables.end(),
                                  [](const ObjectTable &t) { return isTaskType(t.typeId); });
    if (tasksShown) {
        readStackPointers(w);
    }
    if (!kernel.broken()) {
        checkKernel(kernel.target(), options, report);
    }
    report->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return !kernel.broken();
}

bool readTaskRegisterSet(KernelClient &kernel, uint64_t taskId,
                         std::vector<std::pair<int, uint64_t>> *registers) {
    for (int r = kRegR0; r <= kLastContextRegister && !kernel.broken(); ++r) {
        RegisterAnswer answer = kernel.readTaskRegister(taskId, r);
        if (answer.answered && answer.status == 0 && answer.hasValue) {
            registers->emplace_back(r, static_cast<uint64_t>(answer.value) & 0xffffffffU);
        }
    }
    return !kernel.broken();
}

} // namespace rimuhost
