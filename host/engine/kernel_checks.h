// The host's checks of the kernel's data after a view: rules and texts from kernel_checks.json.
#pragma once

#include "host/engine/host_json.h"
#include "host/engine/session.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace rimuhost {

class Target;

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
    std::string runningStatus;
    std::vector<std::string> priorityColumns;
    std::vector<std::string> waiterColumns;
    std::map<std::string, std::string> ruleTexts; // id -> text with {NAME} placeholders
};

const KernelCheckData &kernelCheckData();

// A rule's text with its placeholders filled; a placeholder without a value stays as it is.
std::string ruleText(const std::string &rule, const std::map<std::string, std::string> &values);

// Runs every rule over the tables of a view: fills the host-computed columns (each task's
// stack use now from its saved stack pointer, and its deepest use where the stacks are filled
// with a known byte), and adds a finding for each wrong value, marking its cell. The plugin's
// answers are left as they came.
void checkKernel(const Target &target, const SessionOptions &options, SessionReport *report);

// The byte the program fills its task stacks with (options.stackFill decides), or -1.
int stackFillByte(const Target &target, const SessionOptions &options);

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
