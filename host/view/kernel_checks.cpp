// The host's checks of the kernel's data after a view: rules and texts from kernel_checks.json.
#include "host/view/kernel_checks.h"

#include "host/wire/host_json.h"
#include "host/view/object_types.h"
#include "host/view/view_cells.h"
#include "host/view/wait_graph.h"
#include "host/program/hex_text.h"
#include "host/program/inferior.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rimuhost {

// Loads limits, expressions, column names and rule texts once from an embedded JSON text and
// applies them to the tables that a walk has put into a SessionReport. checkKernel drives the
// work: it indexes the task table by id, then holds stacks, priorities, waiter counts, the current
// task, ids and registers against each other and against the target. Findings go to the table
// concerned or, when they belong to no single table, to the report itself; stack use and peak
// cells are filled in on the way. Other public functions apply the same rules for a caller that
// holds just one task, and checkText and checkJson only format what was found.
extern const char kKernelChecksJson[];

namespace {

// A missing member and one of another type both give an empty string, which the checks take as
// "not set".
std::string text(const Json &object, const char *name) {
    const Json *member = findMember(object, name);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::vector<std::string> texts(const Json &object, const char *name) {
    std::vector<std::string> out;
    if (const Json *member = findMember(object, name); member != nullptr && member->is_array()) {
        for (const Json &item : *member) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

int hostRegisterNumber(const std::string &name) {
    for (int r = 0; r < kRegCount; ++r) {
        if (hostRegisterName(r) == name) {
            return r;
        }
    }
    return -1;
}

// A name that is not one of the host's registers is dropped, so positions in the result need not
// match those in the JSON list.
std::vector<int> hostRegisters(const Json &object, const char *name) {
    std::vector<int> out;
    for (const std::string &register_ : texts(object, name)) {
        if (int r = hostRegisterNumber(register_); r >= 0) {
            out.push_back(r);
        }
    }
    return out;
}

void loadRegisterMap(const Json &doc, KernelCheckData &data) {
    if (const Json *program = findMember(doc, "program")) {
        data.registerMapExpression = text(*program, "registerMap");
        data.contextBytesExpression = text(*program, "registerContextBytes");
    }
    if (const Json *map = findMember(doc, "registerMap")) {
        int64_t value = 0;
        const std::pair<const char *, uint64_t *> numbers[] = {
            {"stackPointerCode", &data.stackPointerCode},
            {"notSavedCode", &data.notSavedCode},
            {"stackTopCode", &data.stackTopCode},
            {"minimumContextWords", &data.minimumContextWords},
            {"thumbBit", &data.thumbBit},
            {"pcAlignment", &data.pcAlignment}};
        // A field keeps the value it started with unless the JSON gives a non-negative integer.
        // Zero is accepted here: a pcAlignment of 0 turns that test off in taskRegisterFindings.
        for (const auto &[name, field] : numbers) {
            if (getInteger(*map, name, &value) && value >= 0) {
                *field = static_cast<uint64_t>(value);
            }
        }
        data.savedRegisters = hostRegisters(*map, "saved");
        if (const Json *faults = findMember(*map, "faults");
            faults != nullptr && faults->is_object()) {
            for (const auto &item : faults->items()) {
                if (item.value().is_string()) {
                    data.registerMapFaults[item.key()] = item.value().get<std::string>();
                }
            }
        }
    }
    if (const Json *suspect = findMember(doc, "suspectRegisters")) {
        data.suspectShown = hostRegisters(*suspect, "shown");
    }
}

KernelCheckData loadData() {
    KernelCheckData data;
    Json doc;
    if (!parseStrict(kKernelChecksJson, &doc) || !doc.is_object()) {
        return data; // the build writes the file it checked; no rule then runs
    }
    data.mark = text(doc, "mark");
    if (const Json *program = findMember(doc, "program")) {
        data.maxPrioritiesExpression = text(*program, "maxPriorities");
        data.taskSlotsType = text(*program, "taskSlotsType");
        data.stackFillVariable = text(*program, "stackFillVariable");
        data.stackFillMacro = text(*program, "stackFillMacro");
    }
    // Unlike the register numbers, limits must be above zero. stackAlignment and objectAlignment
    // are later used as divisors, and a zero there would be undefined behaviour.
    if (const Json *limits = findMember(doc, "limits")) {
        int64_t value = 0;
        if (getInteger(*limits, "maxObjectsPerList", &value) && value > 0) {
            data.maxObjectsPerList = static_cast<size_t>(value);
        }
        if (getInteger(*limits, "stackAlignment", &value) && value > 0) {
            data.stackAlignment = static_cast<uint64_t>(value);
        }
        if (getInteger(*limits, "largestStackScanned", &value) && value > 0) {
            data.largestStackScanned = static_cast<uint64_t>(value);
        }
        if (getInteger(*limits, "objectAlignment", &value) && value > 0) {
            data.objectAlignment = static_cast<uint64_t>(value);
        }
    }
    data.runningStatus = text(doc, "runningStatus");
    data.priorityColumns = texts(doc, "priorityColumns");
    data.waiterColumns = texts(doc, "waiterColumns");
    if (const Json *rules = findMember(doc, "rules"); rules != nullptr && rules->is_array()) {
        for (const Json &rule : *rules) {
            // When two rules have the same id, the later text replaces the earlier one.
            data.ruleTexts[text(rule, "id")] = text(rule, "text");
        }
    }
    loadRegisterMap(doc, data);
    return data;
}

// A cell's number when the plugin answered it and it reads as one.
bool answeredNumber(const ObjectTable &table, size_t row, long column, int64_t *out) {
    // Callers pass the result of columnOf unchecked; a negative column means the table has no such
    // column and reads as unanswered.
    if (column < 0 || row >= table.rows.size() ||
        static_cast<size_t>(column) >= table.rows[row].size()) {
        return false;
    }
    auto c = static_cast<size_t>(column);
    // A cell without a recorded status counts as answered. A non-zero status rejects the cell
    // before its text is parsed, whatever that text looks like.
    if (row < table.cellStatus.size() && c < table.cellStatus[row].size() &&
        table.cellStatus[row][c] != 0) {
        return false;
    }
    return cellNumber(table.rows[row][c], out);
}

// How the view names a row's object: its Id and, when it has one, its name.
std::string rowName(const ObjectTable &table, size_t row) {
    const std::vector<std::string> &cells = table.rows[row];
    std::string id = !cells.empty() ? cells[0] : std::string();
    int64_t number = 0;
    // A numeric id is written again through hex32, so that messages show ids in one form however
    // the cell spelled them; other text stays as it is.
    if (cellNumber(id, &number)) {
        id = hex32(static_cast<uint64_t>(number));
    }
    long name = columnOf(table, "name");
    if (name >= 0 && static_cast<size_t>(name) < cells.size() && !cells[name].empty() &&
        (row >= table.cellStatus.size() || table.cellStatus[row][name] == 0)) {
        return id + " (" + cells[name] + ")";
    }
    return id;
}

// Fills the rule's text at once, so values need to live only for this call. With a negative
// column, or a table without a type, the finding names no column.
void add(ObjectTable &table, const char *rule, size_t row, long column,
         const std::map<std::string, std::string> &values) {
    Finding f;
    f.rule = rule;
    f.text = ruleText(rule, values);
    f.row = static_cast<long>(row);
    if (column >= 0 && table.type != nullptr) {
        f.column = table.type->columns[column].key;
    }
    table.findings.push_back(std::move(f));
}

bool evaluateNumber(const Inferior &target, const std::string &expression, uint64_t *out) {
    EvalValue value;
    std::string error;
    // An empty expression is a failure, which keeps a rule from running when its setting is absent
    // from the JSON. On failure *out is left untouched.
    if (expression.empty() || !target.evaluate(expression, &value, &error)) {
        return false;
    }
    *out = value.value;
    return true;
}

// table points into the report's vector of tables, so no table may be added or removed while the
// index is in use.
struct TaskIndex {
    ObjectTable *table = nullptr;
    std::map<uint64_t, size_t> rowOf; // task id -> row
};

// Writes only the cell's text, growing a short row to reach the column; cellStatus is not changed.
// A table without the column is left alone.
void setComputed(ObjectTable &table, size_t row, long column, const std::string &value) {
    if (column < 0) {
        return;
    }
    auto c = static_cast<size_t>(column);
    if (table.rows[row].size() <= c) {
        table.rows[row].resize(c + 1);
    }
    table.rows[row][c] = value;
}

// The saved stack pointer against the task's stack area (values: task, sp, start, end): the
// rules it breaks, with their values; none when it lies inside.
std::vector<std::pair<const char *, std::map<std::string, std::string>>>
stackPointerFaults(uint64_t sp, uint64_t first, uint64_t bytes,
                   std::map<std::string, std::string> values) {
    // Take a stack of 256 bytes from 0x20000100 to 0x20000200. An sp of 0x200000F0 lies 16 bytes
    // below the start, no more than the stack's own size, and is an overflow with bytes = 16. An
    // sp of 0x1FFFFF00 lies 512 below and is only "outside". An sp equal to the end is accepted:
    // the stack grows down, so that one is empty.
    std::vector<std::pair<const char *, std::map<std::string, std::string>>> faults;
    uint64_t end = first + bytes;
    values["sp"] = hex32(sp);
    values["start"] = hex32(first);
    values["end"] = hex32(end);
    // Tested apart from the range, so one stack pointer can give two faults.
    if (sp % kernelCheckData().stackAlignment != 0) {
        faults.emplace_back("sp_misaligned", values);
    }
    if (sp < first) {
        values["bytes"] = std::to_string(first - sp);
        faults.emplace_back(first - sp <= bytes ? "sp_overflow" : "sp_outside", values);
    } else if (sp > end) {
        faults.emplace_back("sp_outside", values);
    }
    return faults;
}

// Stack use from the saved stack pointer and the stack area, the deepest use from the fill.
void checkStacks(const Inferior &target, const SessionOptions &options, SessionReport &report,
                 TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    ObjectTable &table = *tasks.table;
    long start = columnOf(table, "stack_start");
    long size = columnOf(table, "stack_size");
    long used = columnOf(table, "stack_used");
    long peak = columnOf(table, "stack_peak");
    // A negative fill means none is known or wanted; stack use is still computed, but no memory is
    // read for the peak.
    int fill = stackFillByte(target, options);
    char fillText[8];
    std::snprintf(fillText, sizeof fillText, "%02x", fill & 0xff);
    for (const auto &[id, sp] : report.savedStackPointers) {
        // Stack pointers were gathered apart from the table, so one may belong to a task that has
        // no row with a readable id.
        auto found = tasks.rowOf.find(id);
        if (found == tasks.rowOf.end()) {
            continue;
        }
        size_t row = found->second;
        int64_t base = 0;
        int64_t bytes = 0;
        if (!answeredNumber(table, row, start, &base) ||
            !answeredNumber(table, row, size, &bytes) || bytes < 0) {
            continue;
        }
        uint64_t first = static_cast<uint64_t>(base);
        uint64_t end = first + static_cast<uint64_t>(bytes);
        std::map<std::string, std::string> values = {{"task", rowName(table, row)},
                                                     {"sp", hex32(sp)},
                                                     {"start", hex32(first)},
                                                     {"end", hex32(end)}};
        auto faults = stackPointerFaults(sp, first, static_cast<uint64_t>(bytes), values);
        for (const auto &[rule, filled] : faults) {
            add(table, rule, row, used, filled);
        }
        // Use is counted from the high end: with end 0x20000200 and sp 0x200001A0 the cell becomes
        // 96. After a fault, misalignment included, the cell keeps what it had.
        if (faults.empty()) {
            setComputed(table, row, used, std::to_string(end - sp));
        }
        // The size limit bounds the buffer allocated below. An empty stack has to be left out,
        // since its untouched count of 0 would be reported as filled to the start.
        if (fill < 0 || static_cast<uint64_t>(bytes) > data.largestStackScanned || bytes == 0) {
            continue;
        }
        std::vector<uint8_t> stack(static_cast<size_t>(bytes));
        if (!target.readMemory(first, stack.size(), stack.data())) {
            continue;
        }
        size_t untouched = 0;
        // Counts fill bytes from the lowest address, the end that a stack reaches last. With 160
        // of 256 bytes untouched the peak is 96. Data that happens to equal the fill also counts
        // as untouched, so the peak is a lower bound.
        while (untouched < stack.size() && stack[untouched] == static_cast<uint8_t>(fill)) {
            ++untouched;
        }
        setComputed(table, row, peak, std::to_string(stack.size() - untouched));
        // The lowest byte no longer holds the fill, so the stack was used down to its very start
        // or something wrote there.
        if (untouched == 0) {
            values["fill"] = fillText;
            add(table, "stack_filled_to_start", row, peak, values);
        }
    }
}

void checkPriorities(const Inferior &target, TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    uint64_t count = 0;
    // When the expression cannot be evaluated there is no range to check against, and the table
    // gets no priority finding.
    if (!evaluateNumber(target, data.maxPrioritiesExpression, &count)) {
        return;
    }
    ObjectTable &table = *tasks.table;
    // Handled apart because count - 1 would wrap and every row would break the range rule. One
    // finding for the whole table replaces those.
    if (count == 0) {
        // Every priority the plugin shows is counted down from the kernel's number of them.
        long column =
            columnOf(table, data.priorityColumns.empty() ? "priority"
                                                         : data.priorityColumns.front().c_str());
        Finding f;
        f.rule = "priorities_none";
        f.text = ruleText(f.rule, {{"expression", data.maxPrioritiesExpression}, {"value", "0"}});
        if (column >= 0) {
            f.column = table.type->columns[column].key;
        }
        table.findings.push_back(std::move(f));
        return;
    }
    for (const std::string &key : data.priorityColumns) {
        long column = columnOf(table, key.c_str());
        for (size_t row = 0; row < table.rows.size(); ++row) {
            int64_t value = 0;
            // With a count of 5 the priorities 0 to 4 pass, while 5 and -1 are reported with "4"
            // as the highest. A column that the table lacks never gets this far, because
            // answeredNumber refuses it.
            if (answeredNumber(table, row, column, &value) &&
                (value < 0 || static_cast<uint64_t>(value) >= count)) {
                add(table, "priority_range", row, column,
                    {{"task", rowName(table, row)},
                     {"column", table.type->columns[column].header},
                     {"value", table.rows[row][column]},
                     {"highest", std::to_string(count - 1)}});
            }
        }
    }
}

// Waiter counts against the tasks there are, and against the tasks pended on each object.
void checkWaiters(const Inferior &target, SessionReport &report, TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    size_t taskCount = 0;
    std::map<uint64_t, size_t> pendedOn; // object id -> listed tasks pended on it
    bool allTasks = false;
    if (tasks.table != nullptr) {
        taskCount = tasks.table->rows.size();
        // Tells whether the task list was walked to its end. Only then does a missing task mean
        // that it is not pended.
        allTasks = tasks.table->broken.empty();
        long pended = columnOf(*tasks.table, "pended_on");
        for (size_t row = 0; row < tasks.table->rows.size(); ++row) {
            int64_t object = 0;
            // An unanswered cell adds nothing, so such a task counts as pended on no object.
            if (answeredNumber(*tasks.table, row, pended, &object)) {
                ++pendedOn[static_cast<uint64_t>(object)];
            }
        }
    } else {
        // Without a task table the upper bound is the number of bits in the type that holds the
        // task slots: a type of 4 bytes allows 32 tasks.
        uint64_t bytes = 0;
        if (!target.typeSize(data.taskSlotsType, &bytes)) {
            return;
        }
        taskCount = static_cast<size_t>(bytes * 8);
    }
    for (ObjectTable &table : report.tables) {
        for (const std::string &key : data.waiterColumns) {
            long column = columnOf(table, key.c_str());
            // The column test sits in the loop condition, so a table without this column is passed
            // over before any cell or column header is touched.
            for (size_t row = 0; column >= 0 && row < table.rows.size(); ++row) {
                int64_t waiters = 0;
                if (!answeredNumber(table, row, column, &waiters)) {
                    continue;
                }
                std::map<std::string, std::string> values = {
                    {"type", table.type->singular},
                    {"object", rowName(table, row)},
                    {"column", table.type->columns[column].header},
                    {"waiters", std::to_string(waiters)},
                    {"tasks", std::to_string(taskCount)}};
                // An impossible count is reported once; the continue keeps the same cell from also
                // failing the comparison with the pended tasks.
                if (waiters < 0 || static_cast<size_t>(waiters) > taskCount) {
                    add(table, "waiters_exceed_tasks", row, column, values);
                    continue;
                }
                int64_t id = 0;
                // The exact comparison is made for the "waiters" column alone; other waiter
                // columns are only held to the upper bound. It needs the complete task list, as a
                // task that was not listed could be the waiter that seems to be missing.
                if (key != "waiters" || !allTasks || isTaskType(table.typeId) ||
                    !answeredNumber(table, row, 0, &id)) {
                    continue;
                }
                // An object on which no listed task is pended has no entry and counts as 0. If the
                // cell says 2 and one task is pended on the object, the finding carries waiters =
                // 2 and pended = 1.
                auto found = pendedOn.find(static_cast<uint64_t>(id));
                size_t pended = found == pendedOn.end() ? 0 : found->second;
                if (pended != static_cast<size_t>(waiters)) {
                    values["pended"] = std::to_string(pended);
                    add(table, "pended_not_waiting", row, column, values);
                }
            }
        }
    }
}

// Each switched-out task's registers in the view's register table against its stack and the
// register description (the running task's are the CPU's own): a finding per row, marking the
// register it is about.
void checkTaskRegisters(const Inferior &target, SessionReport &report, TaskIndex &tasks) {
    ObjectTable &registers = report.registers;
    if (registers.rows.empty()) {
        return;
    }
    Finding map;
    // Evaluated once before the rows, because the register map belongs to the kernel and not to a
    // task, and each evaluation reads the target.
    bool mapBroken = registerMapFinding(target, &map);
    for (size_t row = 0; row < registers.rows.size(); ++row) {
        const std::vector<std::string> &cells = registers.rows[row];
        int64_t id = 0;
        // Cell 0 is the task's name and cell 1 its id; registers start at cell 2. The current task
        // is left out only when the plugin answered which one it is.
        if (cells.size() < 2 || !cellNumber(cells[1], &id) ||
            (report.currentTask.answered && static_cast<uint64_t>(id) == report.currentTask.id)) {
            continue;
        }
        TaskRegisters saved;
        saved.task = hex32(static_cast<uint64_t>(id));
        if (!cells[0].empty()) {
            saved.task += " (" + cells[0] + ")";
        }
        for (size_t c = 2; c < cells.size() && c < registers.header.size(); ++c) {
            int64_t value = 0;
            // The header's text is turned back into a register number, so the check works for the
            // short and the full register set alike. A heading that names no register gives -1 and
            // is passed over.
            int r = hostRegisterNumber(registers.header[c]);
            bool answered = row >= registers.cellStatus.size() ||
                            c >= registers.cellStatus[row].size() ||
                            registers.cellStatus[row][c] == 0;
            // Keeps the low 32 bits, so a value given as -1 becomes 0xffffffff. Unanswered
            // registers stay out of the map, and the rules about them do not run.
            if (r >= 0 && answered && cellNumber(cells[c], &value)) {
                saved.values[r] = static_cast<uint64_t>(value) & 0xffffffffu;
            }
        }
        // The stack area comes from the task table. If either of its cells is unreadable,
        // stackKnown is not set and the stack pointer is not judged.
        if (tasks.table != nullptr) {
            auto found = tasks.rowOf.find(static_cast<uint64_t>(id));
            int64_t start = 0;
            int64_t size = 0;
            if (found != tasks.rowOf.end() &&
                answeredNumber(*tasks.table, found->second, columnOf(*tasks.table, "stack_start"),
                               &start) &&
                answeredNumber(*tasks.table, found->second, columnOf(*tasks.table, "stack_size"),
                               &size) &&
                size >= 0) {
                saved.stackKnown = true;
                saved.stackStart = static_cast<uint64_t>(start);
                saved.stackSize = static_cast<uint64_t>(size);
            }
        }
        std::vector<Finding> found = taskRegisterFindings(saved);
        // Copied rather than moved, since each following row needs the same finding again.
        if (mapBroken) {
            found.push_back(map);
        }
        // taskRegisterFindings knows no table and gives row -1; the row is filled in here.
        for (Finding &f : found) {
            f.row = static_cast<long>(row);
            registers.findings.push_back(std::move(f));
        }
    }
}

void checkCurrentTask(SessionReport &report, TaskIndex &tasks) {
    const CurrentTask &current = report.currentTask;
    // A kernel build that lists no tasks says nothing about the current one.
    if (!current.answered || current.id == 0 || tasks.table == nullptr ||
        tasks.table->rows.empty()) {
        return;
    }
    ObjectTable &table = *tasks.table;
    // A current task absent from the table is a finding on the report, since there is no row to
    // mark.
    auto found = tasks.rowOf.find(current.id);
    if (found == tasks.rowOf.end()) {
        Finding f;
        f.rule = "current_unknown";
        f.text = ruleText(
            f.rule, {{"id", hex32(current.id)}, {"count", std::to_string(table.rows.size())}});
        report.findings.push_back(std::move(f));
        return;
    }
    long status = columnOf(table, "status");
    size_t row = found->second;
    // The status is compared as text and has to match runningStatus exactly.
    if (status >= 0 && static_cast<size_t>(status) < table.rows[row].size() &&
        table.rows[row][status] != kernelCheckData().runningStatus) {
        add(table, "current_not_running", row, status,
            {{"task", rowName(table, row)},
             {"status", table.rows[row][status]},
             {"running", kernelCheckData().runningStatus}});
    }
}

// An object that two tables list (a ring that runs into another type's objects).
void checkIdsOnce(SessionReport &report) {
    // Holds the first place where each id was seen. The pointers into report.tables stay valid
    // because this loop adds to report.findings only.
    std::map<uint64_t, std::pair<const ObjectTable *, size_t>> first;
    for (const ObjectTable &table : report.tables) {
        for (size_t row = 0; row < table.rows.size(); ++row) {
            int64_t id = 0;
            if (!answeredNumber(table, row, 0, &id)) {
                continue;
            }
            auto [at, fresh] =
                first.emplace(static_cast<uint64_t>(id), std::make_pair(&table, row));
            // A repeat within one table is not reported here. emplace keeps the earlier entry, so
            // an id found in three tables gives two findings, both naming the first table's
            // object.
            if (fresh || at->second.first == &table) {
                continue;
            }
            Finding f;
            f.rule = "id_twice";
            f.text = ruleText(f.rule, {{"id", hex32(static_cast<uint64_t>(id))},
                                       {"type", at->second.first->type->singular},
                                       {"object", rowName(*at->second.first, at->second.second)},
                                       {"other", table.type->singular},
                                       {"again", rowName(table, row)}});
            report.findings.push_back(std::move(f));
        }
    }
}

} // namespace

// The data is loaded on the first call and shared from then on. loadData must not come back here,
// directly or through ruleText, because entering a static's initialisation again is undefined.
const KernelCheckData &kernelCheckData() {
    static const KernelCheckData data = loadData();
    return data;
}

// A rule without a text in the JSON is shown by its id, so the finding can still be recognised.
std::string ruleText(const std::string &rule, const std::map<std::string, std::string> &values) {
    auto found = kernelCheckData().ruleTexts.find(rule);
    return fillPlaceholders(found != kernelCheckData().ruleTexts.end() ? found->second : rule,
                            values);
}

namespace {} // namespace

// The sources are tried in order: a value from the options, the switch that turns the fill off,
// the target's variable, then its macro. Each result is cut to one byte, so 0x1A5 becomes 0xA5,
// and -1 can therefore only mean "no fill".
int stackFillByte(const Inferior &target, const SessionOptions &options) {
    if (options.stackFill >= 0) {
        return options.stackFill & 0xff;
    }
    if (options.stackFill == SessionOptions::kStackFillOff) {
        return -1;
    }
    const KernelCheckData &data = kernelCheckData();
    uint64_t value = 0;
    // A variable that can be evaluated wins over the macro, even when its value is 0.
    if (evaluateNumber(target, data.stackFillVariable, &value)) {
        return static_cast<int>(value & 0xff);
    }
    int64_t macro = 0;
    if (!data.stackFillMacro.empty() && target.macroValue(data.stackFillMacro, &macro)) {
        return static_cast<int>(macro & 0xff);
    }
    return -1;
}

void checkKernel(const Inferior &target, const SessionOptions &options, SessionReport *report) {
    TaskIndex tasks;
    for (ObjectTable &table : report->tables) {
        if (table.type != nullptr && isTaskType(table.typeId)) {
            tasks.table = &table;
            for (size_t row = 0; row < table.rows.size(); ++row) {
                int64_t id = 0;
                // A row whose id was not answered stays in the table but cannot be found through
                // the index.
                if (answeredNumber(table, row, 0, &id)) {
                    tasks.rowOf.emplace(static_cast<uint64_t>(id), row);
                }
            }
        }
    }
    // These two use tasks.table without a test for null. The checks after them also run without a
    // task table, each handling that case itself.
    if (tasks.table != nullptr) {
        checkStacks(target, options, *report, tasks);
        checkPriorities(target, tasks);
    }
    checkWaiters(target, *report, tasks);
    checkCurrentTask(*report, tasks);
    checkIdsOnce(*report);
    checkTaskRegisters(target, *report, tasks);
    // Reported once for the whole kernel, in addition to the copies on the register rows; in a
    // view without register rows this is the only place it appears.
    if (Finding f; registerMapFinding(target, &f)) {
        report->findings.push_back(std::move(f));
    }
    addWaitFindings(report);
}

// Returns the id of the broken rule, or null when the object can be read.
const char *unreadableObjectRule(const Inferior &target, bool idAnswered, uint64_t id) {
    if (!idAnswered) {
        return "ring_no_id";
    }
    uint8_t word[4];
    // Alignment comes first, so a misaligned id is refused without touching the target: with an
    // alignment of 4, 0x20000102 leaves 2. The four bytes read are a probe only and their content
    // is not used.
    if (id % kernelCheckData().objectAlignment != 0 || !target.readMemory(id, sizeof word, word)) {
        return "ring_unreadable";
    }
    return nullptr;
}

// False covers two cases: the map is in order, or it could not be evaluated or read. The caller
// cannot tell them apart, and *out is written only when the result is true.
bool registerMapFinding(const Inferior &target, Finding *out) {
    const KernelCheckData &data = kernelCheckData();
    uint64_t address = 0;
    uint64_t size = 0;
    uint64_t contextBytes = 0;
    // The map is read as one byte per register, indexed by the host's register number. The limit
    // of 1024 bytes keeps an odd sizeof result from causing a huge read.
    if (data.registerMapExpression.empty() ||
        !evaluateNumber(target, "&" + data.registerMapExpression, &address) ||
        !evaluateNumber(target, "sizeof(" + data.registerMapExpression + ")", &size) || size == 0 ||
        size > 1024 || !evaluateNumber(target, data.contextBytesExpression, &contextBytes)) {
        return false;
    }
    std::vector<uint8_t> codes(static_cast<size_t>(size));
    if (!target.readMemory(address, codes.size(), codes.data())) {
        return false;
    }
    // A fault without a text in the JSON is shown by its key.
    auto fault = [&data](const char *key, const std::map<std::string, std::string> &values) {
        auto found = data.registerMapFaults.find(key);
        return fillPlaceholders(found != data.registerMapFaults.end() ? found->second : key,
                                values);
    };
    std::string why;
    uint64_t words = contextBytes / 4;
    // Only the first fault found is reported. The context size has to be tested first, because the
    // later tests measure codes against words: 68 bytes give 17 words, while 66 bytes are refused
    // for not being whole words.
    if (contextBytes % 4 != 0 || words < data.minimumContextWords) {
        why = fault("contextSize", {{"context", data.contextBytesExpression},
                                    {"bytes", std::to_string(contextBytes)},
                                    {"least", std::to_string(data.minimumContextWords)}});
    } else if (kRegSp < static_cast<int>(codes.size()) && codes[kRegSp] != data.stackPointerCode) {
        why = fault("stackPointer", {{"code", std::to_string(codes[kRegSp])},
                                     {"expected", std::to_string(data.stackPointerCode)}});
    } else {
        std::map<uint64_t, int> owner; // context word -> the register read from it
        for (int r : data.savedRegisters) {
            // A register past the end of the map is treated as if the map said it is not saved,
            // which also keeps the index inside codes.
            uint64_t code = r < static_cast<int>(codes.size()) ? codes[r] : data.notSavedCode;
            std::string name(hostRegisterName(r));
            // Codes are word positions in the saved context, so with 17 words 16 is the last
            // usable one and 17 is already a fault.
            if (code >= words) {
                why = fault("unsaved", {{"register", name}, {"code", std::to_string(code)}});
                break;
            }
            // Two registers cannot be read from the same word. If registers 4 and 5 both had code
            // 3, the second emplace would fail, and the text would name 4 as the register and 5 as
            // the other.
            if (auto [at, fresh] = owner.emplace(code, r); !fresh) {
                why = fault("shared", {{"register", std::string(hostRegisterName(at->second))},
                                       {"other", name},
                                       {"code", std::to_string(code)}});
                break;
            }
        }
    }
    if (why.empty()) {
        return false;
    }
    out->rule = "register_map_broken";
    out->text = ruleText(out->rule, {{"map", data.registerMapExpression}, {"why", why}});
    // Row -1 and an empty column mark a finding about no single cell. Both are set here because
    // the caller may pass in a Finding already used.
    out->row = -1;
    out->column.clear();
    return true;
}

// Judges one task from its values alone. A register missing from the map is not judged, and the
// findings carry row -1 for the caller to replace.
std::vector<Finding> taskRegisterFindings(const TaskRegisters &registers) {
    const KernelCheckData &data = kernelCheckData();
    std::vector<Finding> findings;
    auto sp = registers.values.find(kRegSp);
    // Without a known stack area even the alignment of sp goes unchecked, as both tests sit in
    // stackPointerFaults.
    if (sp != registers.values.end() && registers.stackKnown) {
        for (const auto &[rule, values] :
             stackPointerFaults(sp->second & 0xffffffffu, registers.stackStart, registers.stackSize,
                                {{"task", registers.task}})) {
            findings.push_back({rule, ruleText(rule, values), -1, "sp"});
        }
    }
    auto pc = registers.values.find(kRegPc);
    // The zero test comes before the division. With an alignment of 2, a pc of 0x08000101 leaves 1
    // and is reported.
    if (pc != registers.values.end() && data.pcAlignment != 0 &&
        pc->second % data.pcAlignment != 0) {
        findings.push_back(
            {"pc_misaligned",
             ruleText("pc_misaligned", {{"task", registers.task}, {"pc", hex32(pc->second)}}), -1,
             "pc"});
    }
    auto xpsr = registers.values.find(kRegXpsr);
    // thumbBit is a mask and not a bit number; the finding is made when none of its bits is set in
    // xpsr.
    if (xpsr != registers.values.end() && (xpsr->second & data.thumbBit) == 0) {
        findings.push_back(
            {"xpsr_not_thumb",
             ruleText("xpsr_not_thumb", {{"task", registers.task}, {"xpsr", hex32(xpsr->second)}}),
             -1, "xpsr"});
    }
    return findings;
}

// The rules of checkPriorities for one task without a table: the priority comes as cell text and
// the column's name is fixed. A count or priority that cannot be read gives no findings.
std::vector<Finding> taskPriorityFindings(const Inferior &target, const std::string &task,
                                          const std::string &priority) {
    const KernelCheckData &data = kernelCheckData();
    std::vector<Finding> findings;
    uint64_t count = 0;
    int64_t value = 0;
    if (!evaluateNumber(target, data.maxPrioritiesExpression, &count) ||
        !cellNumber(priority, &value)) {
        return findings;
    }
    if (count == 0) {
        findings.push_back(
            {"priorities_none",
             ruleText("priorities_none",
                      {{"expression", data.maxPrioritiesExpression}, {"value", "0"}}),
             -1, "priority"});
    } else if (value < 0 || static_cast<uint64_t>(value) >= count) {
        findings.push_back({"priority_range",
                            ruleText("priority_range", {{"task", task},
                                                        {"column", "Priority"},
                                                        {"value", priority},
                                                        {"highest", std::to_string(count - 1)}}),
                            -1, "priority"});
    }
    return findings;
}

bool shownWhenSuspect(int hostRegNo) {
    const std::vector<int> &shown = kernelCheckData().suspectShown;
    return std::find(shown.begin(), shown.end(), hostRegNo) != shown.end();
}

// Findings of the tables come first, in table order, then those of the report itself. Findings
// kept in report.registers are not included.
std::vector<std::string> findingLines(const SessionReport &report) {
    std::vector<std::string> lines;
    for (const ObjectTable &table : report.tables) {
        for (const Finding &f : table.findings) {
            lines.push_back(f.text);
        }
    }
    for (const Finding &f : report.findings) {
        lines.push_back(f.text);
    }
    return lines;
}

std::string checkText(const SessionReport &report) {
    std::vector<std::string> lines = findingLines(report);
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\n";
    }
    // The row total tells an empty view apart from one in which objects were looked at and nothing
    // was found.
    if (lines.empty()) {
        size_t rows = 0;
        for (const ObjectTable &table : report.tables) {
            rows += table.rows.size();
        }
        out += "no findings in " + std::to_string(report.tables.size()) + " tables of " +
               std::to_string(rows) + " objects\n";
    } else {
        out += std::to_string(lines.size()) + (lines.size() == 1 ? " finding\n" : " findings\n");
    }
    return out;
}

Json checkJson(const SessionReport &report) {
    Json findings = Json::array();
    auto add = [&findings](const char *table, const Finding &f) {
        Json j = Json::object();
        // Null stands for a finding of the report as a whole; in the same way a negative row or an
        // empty column becomes null instead of a misleading value.
        j["table"] = table != nullptr ? Json(table) : Json(nullptr);
        j["rule"] = f.rule;
        j["text"] = f.text;
        j["row"] = f.row < 0 ? Json(nullptr) : Json(f.row);
        j["column"] = f.column.empty() ? Json(nullptr) : Json(f.column);
        findings.push_back(std::move(j));
    };
    for (const ObjectTable &table : report.tables) {
        for (const Finding &f : table.findings) {
            // A table without a type has no key, so its title names it.
            add(table.type != nullptr ? table.type->key : table.title.c_str(), f);
        }
    }
    for (const Finding &f : report.findings) {
        add(nullptr, f);
    }
    Json out = Json::object();
    // The count has to be taken before the move, which leaves findings empty.
    size_t count = findings.size();
    out["findings"] = std::move(findings);
    out["count"] = count;
    return out;
}

} // namespace rimuhost
