// The host's checks of the kernel's data after a view: rules and texts from kernel_checks.json.
#pragma once

#include "host/wire/host_json.h"
#include "host/view/session_report.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rimuhost {

class Inferior;

// The rules' data as host/view/kernel_checks.json gives it (built into the host library).
struct KernelCheckData {
    std::string mark; // put after a marked cell in the text view
    std::string maxPrioritiesExpression;
    std::string taskSlotsType;
    std::string stackFillVariable;
    std::string stackFillMacro;
    size_t maxObjectsPerList = 1000;
    uint64_t stackAlignment = 4;
    uint64_t largestStackScanned = 65536;
    uint64_t objectAlignment = 4; // where an object of the kernel's lists can start
    std::string runningStatus;
    std::vector<std::string> priorityColumns;
    std::vector<std::string> waiterColumns;
    std::map<std::string, std::string> ruleTexts; // id -> text with {NAME} placeholders
    // The kernel's register description: where it lies, its codes, what it must hold.
    std::string registerMapExpression;
    std::string contextBytesExpression;
    uint64_t stackPointerCode = 254;
    uint64_t notSavedCode = 255;
    uint64_t stackTopCode = 128;
    std::vector<int> savedRegisters; // host register numbers with a context word each
    uint64_t minimumContextWords = 16;
    uint64_t thumbBit = 1u << 24;
    uint64_t pcAlignment = 2; // a saved context's pc is halfword-aligned
    std::map<std::string, std::string> registerMapFaults; // the {why} of register_map_broken
    std::vector<int> suspectShown; // what a task with a register finding still shows
};

const KernelCheckData &kernelCheckData();

// A rule's text with its placeholders filled; a placeholder without a value stays as it is.
std::string ruleText(const std::string &rule, const std::map<std::string, std::string> &values);

// Runs every rule over the tables of a view: fills the host-computed columns (each task's
// stack use now from its saved stack pointer, and its deepest use where the stacks are filled
// with a known byte), and adds a finding for each wrong value, marking its cell. The plugin's
// answers are left as they came.
void checkKernel(const Inferior &target, const SessionOptions &options, SessionReport *report);

// The byte the program fills its task stacks with (options.stackFill decides), or -1.
int stackFillByte(const Inferior &target, const SessionOptions &options);

// Whether a list's next row can be one of the kernel's objects: ring_unreadable when its Id
// is no address an object can start at or the host cannot read it, ring_no_id when the plugin
// gave no Id. The rule's id, or null when the row is an object.
const char *unreadableObjectRule(const Inferior &target, bool idAnswered, uint64_t id);

// What a task's registers as the plugin gave them say about themselves: its saved stack
// pointer against its stack (when known), its pc's alignment and its xPSR's Thumb bit (the kernel's
// register description is registerMapFinding's). task is the task as the view names it; each
// finding's column is the register's name.
struct TaskRegisters {
    std::string task;
    bool stackKnown = false;
    uint64_t stackStart = 0;
    uint64_t stackSize = 0;
    std::map<int, uint64_t> values; // host register number -> value, those the plugin gave
};
std::vector<Finding> taskRegisterFindings(const TaskRegisters &registers);

// A task's priority as a view shows it, against the kernel's number of priorities:
// priorities_none when the kernel says it has none, priority_range when it is outside them.
std::vector<Finding> taskPriorityFindings(const Inferior &target, const std::string &task,
                                          const std::string &priority);

// The finding of a broken register description (register_map_broken), or false when it is
// sound or the program has none.
bool registerMapFinding(const Inferior &target, Finding *out);

// Whether a task with register findings still shows this host register (sp and pc).
bool shownWhenSuspect(int hostRegNo);

// Every finding of a view, one line each, in table order, then those of the view as a whole.
std::vector<std::string> findingLines(const SessionReport &report);

// The check command's output for a session's report: one line per finding, then a last line
// with their count ("no findings in 7 tables" or "3 findings"), as every host prints it.
std::string checkText(const SessionReport &report);

// The check command's JSON document: {"findings": [{"table" (its key, null for the view as a
// whole), "rule", "text", "row", "column"}], "count": N}.
Json checkJson(const SessionReport &report);

// The exit status of a check for scripts: 0 no findings, kCheckFindingsExit when there are.
constexpr int kCheckFindingsExit = 7;

} // namespace rimuhost
