// How the plugin is hosted (in this process or as a child process), as a value, and opening a
// link to it by that value: past the opening no caller knows which hosting it has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/link/in_process_link.h"
#include "host/link/plugin_link.h"

namespace rimuhost {

class Recorder;
class ServiceEngine;

struct PluginHosting {
    enum class Kind { InProcess, ChildProcess };
    Kind kind = Kind::InProcess;
    // In process: the plugin's entries and the program name it is initialised with.
    PluginEntries entries;
    std::string programName;
    // As a child: the executable, its arguments and extra environment ("NAME=value"), and how
    // long the host waits for any one message of it.
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> extraEnv;
    int timeoutMs = 10000;

    static PluginHosting inProcess(PluginEntries entries, std::string programName);
    static PluginHosting childProcess(std::string path, int timeoutMs,
                                      std::vector<std::string> args = {});
};

// A link to the plugin hosted as hosting says, with recorder (may be null) set before the
// plugin's first message; in process the plugin is initialised, as a child it is started.
// Null with *error when the child cannot be started.
std::unique_ptr<PluginLink> openPluginLink(ServiceEngine &engine, const PluginHosting &hosting,
                                           Recorder *recorder, std::string *error);

} // namespace rimuhost
