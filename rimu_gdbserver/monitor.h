// The server's "monitor rimu ..." commands: the kernel's views (the same tables and JSON as the
// GDB bridge and tarnsim), a dump of the stopped target, and recording the plugin.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/dump/core_dump.h"
#include "host/elf/call_stack.h"
#include "host/session/kernel_client.h"
#include "host/link/plugin_hosting.h"
#include "host/link/recorder.h"
#include "host/service/service_engine.h"
#include "host/session/session.h"
#include "host/program/inferior.h"
#include "rimu_gdbserver/thread_table.h"

namespace rimugdb {

// The argument that makes this program the plugin's process (plugin mode on its standard
// streams), which a recording runs fresh.
constexpr char kPluginProcessArgument[] = "--plugin-process";

// What the commands work on besides the plugin's session.
struct MonitorContext {
    const rimuhost::Inferior *program = nullptr;
    // The program's file and its unwinder, opened once by the caller and shared with the
    // target's other readers (the fault view, the dump). Not owned.
    const rimuhost::ElfFile *programFile = nullptr;
    const rimuhost::CallFrameUnwinder *unwinder = nullptr;
    // The CPU's registers and the memory, for dumps.
    rimuhost::MachineAccess *cpu = nullptr;
    // Memory a dump saves besides the program's RAM (--ram-region).
    std::vector<rimuhost::DumpRegion> extraRegions;
    // The threads of the last stop.
    std::function<const ThreadTable &()> threads;
    // The plugin executable a recording runs (--plugin); empty: this program as the plugin.
    std::string pluginPath;
    int timeoutMs = 5000;
};

class Monitor {
  public:
    Monitor(rimuhost::KernelClient &kernel, rimuhost::ServiceEngine &engine, MonitorContext target)
        : kernel_(kernel), engine_(engine), target_(std::move(target)) {}

    // The words after "rimu". False (with the reason in *output) for a command that failed.
    bool run(const std::string &command, std::string *output);
    // Ends a recording still open (at the end of the server).
    void stopRecording();

  private:
    bool runCommand(const std::string &command, std::string *output);
    bool kernelUp(std::string *output);
    bool walk(const std::string &tableKey, rimuhost::SessionReport *report, std::string *output);
    bool tasks(bool json, std::string *output);
    bool objects(const std::vector<std::string> &args, bool json, std::string *output);
    bool regs(const std::string &task, bool json, std::string *output);
    bool check(bool json, std::string *output);
    bool waits(bool json, bool dot, std::string *output);
    bool fault(bool json, std::string *output);
    bool status(bool json, std::string *output);
    bool dump(const std::vector<std::string> &args, std::string *output);
    bool record(const std::string &path, std::string *output);

    rimuhost::KernelClient &kernel_;
    rimuhost::ServiceEngine &engine_;
    MonitorContext target_;
    rimuhost::Recorder recorder_;
    std::string recordPath_;
    // While recording: the fresh plugin process, and the plugin the server talks to otherwise.
    std::unique_ptr<rimuhost::PluginLink> recordLink_;
    rimuhost::PluginLink *servingLink_ = nullptr;
    int64_t servingContext_ = 1;
};

// One table as the views print it: "Title (N)", the columns, the note of a broken list.
std::string tableText(const rimuhost::ObjectTable &table);

} // namespace rimugdb
