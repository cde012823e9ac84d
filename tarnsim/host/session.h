// A whole debugging session against the plugin, and the OS view it prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tarnsim/host/plugin_link.h"

namespace tarnsim {

class Target;

struct SessionOptions {
    int64_t context = 1;
    // Every nestEvery-th request of the plugin gets host requests injected before its answer
    // (0: never), so that the plugin handles them nested inside its wait.
    int nestEvery = 0;
    std::string pluginPath; // sent as "sharedLibPath" in OsaInit
};

// One object list as the OS view shows it.
struct ObjectTable {
    int32_t typeId = 0;
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

struct SessionReport {
    std::vector<std::string> commands; // the methods the plugin says it supports
    std::vector<ObjectTable> tables;   // object lists, then the task registers
    std::string currentTask;
    std::vector<std::string> notes; // failed or missing answers, shown but not fatal
    int nestedRequests = 0;
    double seconds = 0;
};

// Runs OsaInit, TargetInit, TargetNotify, every object list with every attribute, the
// registers of every task, the current task, the cleanups and Exit. False when the plugin
// misbehaved (link.misbehaviour() says how); failed answers only add notes.
bool runSession(PluginLink &link, const Target &target, const SessionOptions &options,
                SessionReport *report);

// Columns padded to their widest cell, two blanks apart, trailing blanks cut.
std::string formatTable(const std::vector<std::string> &header,
                        const std::vector<std::vector<std::string>> &rows);

// The OS view: the tables, the current task, the messages the plugin showed, the notes and
// a last line with the requests served and the time taken.
void printReport(const SessionReport &report, const PluginLink &link, FILE *out);

} // namespace tarnsim
