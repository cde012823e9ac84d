// What a debugging session against the plugin learnt for the OS view, and how it was asked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/view/object_types.h"

namespace rimuhost {

class KernelClient;
class Inferior;

struct SessionOptions {
    int64_t context = 1;
    // Every nestEvery-th request of the plugin gets host requests injected before its answer
    // (0: never), so that the plugin handles them nested inside its wait.
    int nestEvery = 0;
    std::string pluginPath; // sent as "sharedLibPath" in OsaInit
    // Where the plugin writes its event log at the end of the session (empty: it is not asked).
    std::string eventLogDir;
    // Every register of every task, not only pc, sp and lr.
    bool allRegisters = false;
    // Asks the plugin in OsaInit ("stopCache") to keep what it reads repeatedly within the
    // stop; off, every request and answer is as without it.
    bool stopCache = false;
    // The byte the kernel fills its task stacks with, for the deepest use of each stack:
    // kStackFillFromProgram takes it from the program when it names one (else none),
    // kStackFillOff never looks, 0 to 255 is the byte.
    int stackFill = kStackFillFromProgram;
    static constexpr int kStackFillFromProgram = -1;
    static constexpr int kStackFillOff = -2;
};

// One wrong value the host found in the kernel's data (the rules of kernel_checks.json).
struct Finding {
    std::string rule;   // the rule's id ("sp_misaligned")
    std::string text;   // the line that says what is wrong
    long row = -1;      // the row of the table it marks, -1 for none
    std::string column; // the key of the column it marks, empty for none
};

// One object list (or the task registers) as the OS view shows it.
struct ObjectTable {
    int32_t typeId = 0;               // 0 for the task registers
    const ObjectType *type = nullptr; // the table's entry in kObjectTypes (null for registers)
    std::string title;
    int displayPosition = 0;
    std::vector<std::string> header;
    std::vector<int> dropRank; // per column: 0 always shown, larger ranks dropped first
    std::vector<std::vector<std::string>> rows;
    // Per cell: the plugin's status for it, -1 where no answer came (the cell then shows
    // "(return N)" or "(error)"). Rows without statuses count as answered.
    std::vector<std::vector<int64_t>> cellStatus;
    // Why the walk stopped before the end of the list: "the task ring is broken after 3
    // tasks: 0x20000680 comes again". Empty when the list ended as it should.
    std::string broken;
    // The list's last status: 0 when the walk stopped early, 2 (its end) or 1 (empty) when it
    // ended as it should, anything else a refusal.
    int64_t endStatus = 0;
    // What the host's checks found in this table; a finding with a row and a column marks
    // that cell.
    std::vector<Finding> findings;
};

struct CurrentTask {
    bool answered = false; // CurrentTaskGet gave a task id
    uint64_t id = 0;       // 0: no task runs
    std::string name;      // empty when the task is not in the task table
};

struct SessionReport {
    std::vector<std::string> commands; // the methods the plugin says it supports
    std::vector<ObjectTable> tables;   // object lists, in display order
    ObjectTable registers;             // pc, sp and lr of every task
    CurrentTask currentTask;
    // TargetInit's "return": 0 when the plugin could show the kernel, -1 when it never answered.
    int64_t targetInitStatus = -1;
    std::vector<std::string> notes; // failed or missing answers, shown but not fatal
    // Findings about the view as a whole (the current task, an id in two tables).
    std::vector<Finding> findings;
    // Each task's saved stack pointer as the plugin gave it (task id, sp).
    std::vector<std::pair<uint64_t, uint64_t>> savedStackPointers;
    int nestedRequests = 0;
    double seconds = 0;
};

} // namespace rimuhost
