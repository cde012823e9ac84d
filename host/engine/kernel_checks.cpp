// The host's checks of the kernel's data after a view: rules and texts from kernel_checks.json.
#include "host/engine/kernel_checks.h"

#include "host/engine/host_json.h"
#include "host/engine/object_types.h"
#include "host/engine/wait_graph.h"
#include "host/program/target.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rimuhost {

// Runs consistency rules over a finished session report, with rule texts, column names and limits
// loaded once from embedded JSON. checkKernel first indexes the task table by id; the stack,
// priority, waiter and current task checks share that index, and the checks for repeated ids and
// waits follow. Numbers in cells are read through answeredNumber, which turns down cells the
// plugin did not answer or that hold no number. A finding goes to its table, with row and column,
// or to the report as a whole, and the text and JSON writers only read them.
extern const char kKernelChecksJson[];

namespace {

// A missing member and one that is not a string both give an empty string. For an expression that
// switches its rule off, since evaluateNumber refuses empty text.
std::string text(const Json &object, const char *name) {
    const Json *member = findMember(object, name);
    return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// Items that are not strings are dropped and the rest keep their order. A missing array gives an
// empty list, so a check that loops over these columns does nothing.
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
    if (const Json *limits = findMember(doc, "limits")) {
        int64_t value = 0;
        // Only a positive number replaces a limit; otherwise the default from KernelCheckData
        // stays. This keeps stackAlignment from being zero, which checkStacks divides by.
        if (getInteger(*limits, "maxObjectsPerList", &value) && value > 0) {
            data.maxObjectsPerList = static_cast<size_t>(value);
        }
        if (getInteger(*limits, "stackAlignment", &value) && value > 0) {
            data.stackAlignment = static_cast<uint64_t>(value);
        }
        if (getInteger(*limits, "largestStackScanned", &value) && value > 0) {
            data.largestStackScanned = static_cast<uint64_t>(value);
        }
    }
    data.runningStatus = text(doc, "runningStatus");
    data.priorityColumns = texts(doc, "priorityColumns");
    data.waiterColumns = texts(doc, "waiterColumns");
    if (const Json *rules = findMember(doc, "rules"); rules != nullptr && rules->is_array()) {
        for (const Json &rule : *rules) {
            // A later rule with the same id replaces the earlier text.
            data.ruleTexts[text(rule, "id")] = text(rule, "text");
        }
    }
    return data;
}

// Pads to at least eight digits, so 0x680 becomes 0x00000680; a wider value takes the digits it
// needs, which the buffer has room for.
std::string hex32(uint64_t value) {
    char out[32];
    std::snprintf(out, sizeof out, "0x%08" PRIx64, value);
    return out;
}

// The number at the start of a cell ("0x20000680 (pi_low)", "512"): hexadecimal after 0x.
bool cellNumber(const std::string &cell, int64_t *out) {
    if (cell.empty()) {
        return false;
    }
    // Setting bit 0x20 folds X to x. A bare "0x" is too short to count as hexadecimal; it is then
    // read as decimal, stops at the x and is refused.
    bool hex = cell.size() > 2 && cell[0] == '0' && (cell[1] | 0x20) == 'x';
    const char *start = cell.c_str() + (hex ? 2 : 0);
    char *end = nullptr;
    errno = 0;
    // Hexadecimal is read unsigned so that values with the top bit set keep their bits. They turn
    // negative here, and callers that want an id or address cast them back to uint64_t.
    long long value = hex ? static_cast<long long>(std::strtoull(start, &end, 16))
                          : std::strtoll(start, &end, 10);
    // The number has to reach the end of the cell or a space: "512 bytes" gives 512, "512B" fails.
    // errno catches values out of range, and the last test refuses the leading space or plus that
    // strtoll would accept.
    if (end == start || errno != 0 || (*end != '\0' && *end != ' ') ||
        (!hex && (*start == ' ' || *start == '+'))) {
        return false;
    }
    *out = value;
    return true;
}

// Gives the column's index, which is also the index of its cell in a row, or -1. Callers may pass
// the -1 on unchecked to answeredNumber, add and setComputed, which all handle it.
long columnOf(const ObjectTable &table, const char *key) {
    if (table.type == nullptr) {
        return -1;
    }
    for (size_t c = 0; c < table.type->columnCount; ++c) {
        if (std::strcmp(table.type->columns[c].key, key) == 0) {
            return static_cast<long>(c);
        }
    }
    return -1;
}

// A cell's number when the plugin answered it and it reads as one.
bool answeredNumber(const ObjectTable &table, size_t row, long column, int64_t *out) {
    if (column < 0 || row >= table.rows.size() ||
        static_cast<size_t>(column) >= table.rows[row].size()) {
        return false;
    }
    auto c = static_cast<size_t>(column);
    // A cell without a status entry counts as answered; only a status other than zero rejects it.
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
    // A numeric id is printed afresh, so "0x680" and "1664" both read 0x00000680 and text after
    // the number is dropped. An id that is no number stays as it came.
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

// A column of -1 records a finding for the row alone: f.column stays empty, which checkJson writes
// as null. Any other column must be a valid index into the type's columns.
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

// Returns false for an empty expression without asking the target. On failure out is left as it
// was and the target's error text is dropped, so callers treat a program lacking the symbol as
// having no such rule.
bool evaluateNumber(const Target &target, const std::string &expression, uint64_t *out) {
    EvalValue value;
    std::string error;
    if (expression.empty() || !target.evaluate(expression, &value, &error)) {
        return false;
    }
    *out = value.value;
    return true;
}

// Links task ids to rows for the checks. The pointer leads into the report's own tables, so that
// vector must not grow or shrink while the index is in use; it is null when the report has no task
// table.
struct TaskIndex {
    ObjectTable *table = nullptr;
    std::map<uint64_t, size_t> rowOf; // task id -> row
};

// Writes a value the host worked out itself. A row with fewer cells than the column needs is first
// filled up with empty ones; a column the table lacks is ignored.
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

// Stack use from the saved stack pointer and the stack area, the deepest use from the fill.
void checkStacks(const Target &target, const SessionOptions &options, SessionReport &report,
                 TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    ObjectTable &table = *tasks.table;
    long start = columnOf(table, "stack_start");
    long size = columnOf(table, "stack_size");
    long used = columnOf(table, "stack_used");
    long peak = columnOf(table, "stack_peak");
    // A result of -1 turns off only the scan for the deepest use; the stack pointer is still
    // checked. The fillText made from -1 is never shown, as the loop moves on before using it.
    int fill = stackFillByte(target, options);
    char fillText[8];
    std::snprintf(fillText, sizeof fillText, "%02x", fill & 0xff);
    for (const auto &[id, sp] : report.savedStackPointers) {
        auto found = tasks.rowOf.find(id);
        if (found == tasks.rowOf.end()) {
            continue;
        }
        size_t row = found->second;
        int64_t base = 0;
        int64_t bytes = 0;
        // Both bounds are needed. A negative size is refused because the cast below would turn it
        // into a huge one.
        if (!answeredNumber(table, row, start, &base) || !answeredNumber(table, row, size, &bytes) ||
            bytes < 0) {
            continue;
        }
        uint64_t first = static_cast<uint64_t>(base);
        // One past the last byte: a start of 0x20001000 with 512 bytes ends at 0x20001200.
        uint64_t end = first + static_cast<uint64_t>(bytes);
        std::map<std::string, std::string> values = {
            {"task", rowName(table, row)}, {"sp", hex32(sp)}, {"start", hex32(first)},
            {"end", hex32(end)}};
        bool inside = true;
        // With an alignment of 4, 0x20001102 leaves 2 and is reported. The range tests still run,
        // so one pointer can get two findings.
        if (sp % data.stackAlignment != 0) {
            add(table, "sp_misaligned", row, used, values);
            inside = false;
        }
        if (sp < first) {
            values["bytes"] = std::to_string(first - sp);
            // The stack grows down, so a pointer at most one stack size below the start is taken
            // as an overflow, a farther one as lying elsewhere. For a start of 0x20001000 and 512
            // bytes, 0x20000ff0 is 16 below and gives sp_overflow; 0x20000000 is 4096 below and
            // gives sp_outside.
            add(table, first - sp <= static_cast<uint64_t>(bytes) ? "sp_overflow" : "sp_outside",
                row, used, values);
            inside = false;
        } else if (sp > end) {
            // A pointer equal to the end does not get here: that is an empty stack, with 0 bytes
            // used.
            add(table, "sp_outside", row, used, values);
            inside = false;
        }
        if (inside) {
            // Written only for a pointer that passed every test above. With the end at 0x20001200
            // and the pointer at 0x20001100, 256 bytes are in use.
            setComputed(table, row, used, std::to_string(end - sp));
        }
        // The scan does not depend on the pointer, so a task with a wrong one still gets its
        // deepest use. The size limit bounds the buffer allocated and the memory read for a task.
        if (fill < 0 || static_cast<uint64_t>(bytes) > data.largestStackScanned || bytes == 0) {
            continue;
        }
        std::vector<uint8_t> stack(static_cast<size_t>(bytes));
        if (!target.readMemory(first, stack.size(), stack.data())) {
            continue;
        }
        size_t untouched = 0;
        // Counts fill bytes from the lowest address upwards, the end the stack reaches last. With
        // 200 of 512 bytes still holding the fill, the deepest use is 312.
        while (untouched < stack.size() && stack[untouched] == static_cast<uint8_t>(fill)) {
            ++untouched;
        }
        setComputed(table, row, peak, std::to_string(stack.size() - untouched));
        // Even the lowest byte differs from the fill, so no unused margin shows.
        if (untouched == 0) {
            values["fill"] = fillText;
            add(table, "stack_filled_to_start", row, peak, values);
        }
    }
}

void checkPriorities(const Target &target, TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    uint64_t count = 0;
    // A count of zero is refused too: it would flag every priority, and count - 1 would wrap in
    // the finding's text.
    if (!evaluateNumber(target, data.maxPrioritiesExpression, &count) || count == 0) {
        return;
    }
    ObjectTable &table = *tasks.table;
    for (const std::string &key : data.priorityColumns) {
        long column = columnOf(table, key.c_str());
        for (size_t row = 0; row < table.rows.size(); ++row) {
            int64_t value = 0;
            // Valid priorities run from 0 to count - 1: with a count of 32, 31 passes and 32 is
            // reported. A missing column needs no test here, because answeredNumber returns false
            // for -1.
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
void checkWaiters(const Target &target, SessionReport &report, TaskIndex &tasks) {
    const KernelCheckData &data = kernelCheckData();
    size_t taskCount = 0;
    std::map<uint64_t, size_t> pendedOn; // object id -> listed tasks pended on it
    bool allTasks = false;
    if (tasks.table != nullptr) {
        taskCount = tasks.table->rows.size();
        // The count of pended tasks can be held against an object's waiters only if the task list
        // is whole, so a table marked broken turns that comparison off.
        allTasks = tasks.table->broken.empty();
        long pended = columnOf(*tasks.table, "pended_on");
        for (size_t row = 0; row < tasks.table->rows.size(); ++row) {
            int64_t object = 0;
            if (answeredNumber(*tasks.table, row, pended, &object)) {
                // A new key starts at zero, so three tasks pended on one object leave 3 under its
                // id.
                ++pendedOn[static_cast<uint64_t>(object)];
            }
        }
    } else {
        uint64_t bytes = 0;
        // Without a task table the bound comes from the program: one task for each bit of the
        // slots type, so 4 bytes allow 32. If the type is unknown too, no waiter count is checked.
        // allTasks stays false on this path.
        if (!target.typeSize(data.taskSlotsType, &bytes)) {
            return;
        }
        taskCount = static_cast<size_t>(bytes * 8);
    }
    for (ObjectTable &table : report.tables) {
        for (const std::string &key : data.waiterColumns) {
            long column = columnOf(table, key.c_str());
            // The column test in the loop condition passes over tables that lack this column.
            for (size_t row = 0; column >= 0 && row < table.rows.size(); ++row) {
                int64_t waiters = 0;
                if (!answeredNumber(table, row, column, &waiters)) {
                    continue;
                }
                std::map<std::string, std::string> values = {
                    {"type", table.type->singular}, {"object", rowName(table, row)},
                    {"column", table.type->columns[column].header},
                    {"waiters", std::to_string(waiters)}, {"tasks", std::to_string(taskCount)}};
                // The sign is tested before the cast to an unsigned type. The continue keeps an
                // impossible count from also being reported as a mismatch with the pended tasks.
                if (waiters < 0 || static_cast<size_t>(waiters) > taskCount) {
                    add(table, "waiters_exceed_tasks", row, column, values);
                    continue;
                }
                int64_t id = 0;
                // Only the column keyed "waiters" is compared with the pended tasks; other waiter
                // columns are just held to the bound above. Task tables are left out, and the row
                // needs a readable id to look up.
                if (key != "waiters" || !allTasks || isTaskType(table.typeId) ||
                    !answeredNumber(table, row, 0, &id)) {
                    continue;
                }
                auto found = pendedOn.find(static_cast<uint64_t>(id));
                // An object missing from the map has no task pended on it. Two waiters with one
                // pended task give a finding; zero and zero agree.
                size_t pended = found == pendedOn.end() ? 0 : found->second;
                if (pended != static_cast<size_t>(waiters)) {
                    values["pended"] = std::to_string(pended);
                    add(table, "pended_not_waiting", row, column, values);
                }
            }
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
    auto found = tasks.rowOf.find(current.id);
    // An unknown task has no row to mark, so the finding goes to the report rather than to a
    // table.
    if (found == tasks.rowOf.end()) {
        Finding f;
        f.rule = "current_unknown";
        f.text = ruleText(f.rule, {{"id", hex32(current.id)},
                                   {"count", std::to_string(table.rows.size())}});
        report.findings.push_back(std::move(f));
        return;
    }
    long status = columnOf(table, "status");
    size_t row = found->second;
    // The status is compared as text with runningStatus, so the two must match exactly. A row too
    // short to hold a status is passed over.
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
    // Remembers where each id was first seen. The table pointers stay good because the loop adds
    // only to report.findings and leaves report.tables alone.
    std::map<uint64_t, std::pair<const ObjectTable *, size_t>> first;
    for (const ObjectTable &table : report.tables) {
        for (size_t row = 0; row < table.rows.size(); ++row) {
            int64_t id = 0;
            if (!answeredNumber(table, row, 0, &id)) {
                continue;
            }
            // emplace keeps an existing entry, so a third table with the same id is again reported
            // against the first one.
            auto [at, fresh] = first.emplace(static_cast<uint64_t>(id), std::make_pair(&table, row));
            // A repeat within one table is not reported here. An id in Tasks and then in Timers
            // gives one finding, with the task as the object and the timer as the other.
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

const KernelCheckData &kernelCheckData() {
    // Loaded on the first call and kept until the program ends, so callers may hold the reference.
    static const KernelCheckData data = loadData();
    return data;
}

std::string ruleText(const std::string &rule, const std::map<std::string, std::string> &values) {
    auto found = kernelCheckData().ruleTexts.find(rule);
    // A rule without a text shows its id instead, so the finding still says something.
    std::string pattern = found != kernelCheckData().ruleTexts.end() ? found->second : rule;
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        // Looks for the closing brace only from an opening one. In "{a{task}" the first name read
        // is "a{task", which has no value, so "{" and "a" are copied and {task} is then filled in.
        size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
        if (close != std::string::npos) {
            auto value = values.find(pattern.substr(i + 1, close - i - 1));
            if (value != values.end()) {
                out += value->second;
                // Continues after the placeholder, so braces inside an inserted value, such as a
                // task's name, are not expanded again.
                i = close + 1;
                continue;
            }
        }
        out += pattern[i++];
    }
    return out;
}

int stackFillByte(const Target &target, const SessionOptions &options) {
    // The first source that answers wins: a byte given in the options, then the off setting, the
    // program's variable and last its macro. Any other negative option leaves the choice to the
    // program.
    if (options.stackFill >= 0) {
        return options.stackFill & 0xff;
    }
    if (options.stackFill == SessionOptions::kStackFillOff) {
        return -1;
    }
    const KernelCheckData &data = kernelCheckData();
    uint64_t value = 0;
    if (evaluateNumber(target, data.stackFillVariable, &value)) {
        // Only the low byte counts: a variable holding 0xefefefef gives 0xef.
        return static_cast<int>(value & 0xff);
    }
    int64_t macro = 0;
    if (!data.stackFillMacro.empty() && target.macroValue(data.stackFillMacro, &macro)) {
        return static_cast<int>(macro & 0xff);
    }
    return -1;
}

void checkKernel(const Target &target, const SessionOptions &options, SessionReport *report) {
    TaskIndex tasks;
    for (ObjectTable &table : report->tables) {
        if (table.type != nullptr && isTaskType(table.typeId)) {
            tasks.table = &table;
            for (size_t row = 0; row < table.rows.size(); ++row) {
                int64_t id = 0;
                if (answeredNumber(table, row, 0, &id)) {
                    // emplace keeps the first row when an id comes twice.
                    tasks.rowOf.emplace(static_cast<uint64_t>(id), row);
                }
            }
        }
    }
    if (tasks.table != nullptr) {
        checkStacks(target, options, *report, tasks);
        checkPriorities(target, tasks);
    }
    // Runs without a task table as well, since it can take its bound from the program's slots
    // type.
    checkWaiters(target, *report, tasks);
    checkCurrentTask(*report, tasks);
    checkIdsOnce(*report);
    addWaitFindings(report);
}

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
    // The summary reports the number of tables and rows even without findings, so a view that
    // listed nothing can be told from one whose objects passed.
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
        j["table"] = table != nullptr ? Json(table) : Json(nullptr);
        j["rule"] = f.rule;
        j["text"] = f.text;
        // Rows count from 0, so a negative one stands for no row and becomes null.
        j["row"] = f.row < 0 ? Json(nullptr) : Json(f.row);
        j["column"] = f.column.empty() ? Json(nullptr) : Json(f.column);
        findings.push_back(std::move(j));
    };
    for (const ObjectTable &table : report.tables) {
        for (const Finding &f : table.findings) {
            // A table without a type is named by its title, as it has no key.
            add(table.type != nullptr ? table.type->key : table.title.c_str(), f);
        }
    }
    for (const Finding &f : report.findings) {
        add(nullptr, f);
    }
    Json out = Json::object();
    // The size has to be taken before the move below, which empties findings.
    size_t count = findings.size();
    out["findings"] = std::move(findings);
    out["count"] = count;
    return out;
}

} // namespace rimuhost
