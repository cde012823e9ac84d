// One plugin session kept open across the stops of a live target: the task list, the current
// task and every task's registers, as a debugger that shows tasks as threads needs them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/link/plugin_link.h"
#include "host/service/service_engine.h"

namespace rimuhost {

class Target;

// One task as the plugin's task table shows it; texts as the plugin gives them.
struct KernelTask {
    uint64_t id = 0;       // the task's Id (the address of its task structure)
    std::string name;      // may be empty
    std::string status;    // "Ready", "Pended (semaphore)", ...
    std::string priority;  // the priority as the table shows it
    std::string pendedOn;  // "0x20000404 (sem_empty)" or empty
    std::string stackStart; // "0x20002590", for the checks of its saved registers
    std::string stackSize;  // "640"
    std::string holder;    // the owner of the mutex it is pended on: its name, else its Id
};

class KernelClient {
  public:
    // The link's engine answers the plugin from the target; both outlive the client.
    KernelClient(PluginLink &link, const Target &target, int64_t context = 1);
    ~KernelClient();
    KernelClient(const KernelClient &) = delete;
    KernelClient &operator=(const KernelClient &) = delete;

    // OsaInit. False when the plugin refused or misbehaved (failure() says why).
    bool open(const std::string &pluginPath);
    // At every stop: TargetInit until the plugin accepts the target, TargetNotify (whole
    // target halted) after that; then the task list and the current task. False when the
    // kernel cannot be shown here (TargetInit refused, the plugin broke, the walk failed):
    // tasks() is empty then, and failure() says why.
    bool refresh();
    // TargetCleanup (when the target was accepted), OsaCleanup and, with exitPlugin, Exit.
    void close(bool exitPlugin);

    bool kernelReady() const { return targetReady_; }
    bool broken() const { return broken_; }
    const std::string &failure() const { return failure_; }
    const std::vector<KernelTask> &tasks() const { return tasks_; }
    const KernelTask *findTask(uint64_t id) const;
    // The task the plugin says runs on the CPU; 0 when none.
    uint64_t currentTask() const { return currentTask_; }

    // A register of a task by host register number, as the plugin reads it (from the task's
    // saved context, or the processor for the task that runs). Reads are kept until the next
    // refresh or write.
    bool readRegister(uint64_t taskId, int hostRegNo, uint32_t *value);
    bool writeRegister(uint64_t taskId, int hostRegNo, uint32_t value);
    // Forgets every register read (after the target's memory was written from outside); with
    // the stop cache the plugin is told with a TargetNotify before it reads again.
    void forgetRegisters() {
        registers_.clear();
        renotify_ = stopCache_ && targetReady_;
    }
    // Asks the plugin in OsaInit (the next open()) to keep what it reads repeatedly within a
    // stop (a task's saved frame); off, every request and answer is as without it.
    void setStopCache(bool on) { stopCache_ = on; }

    // Messages the plugin asked the host to show since the last call.
    std::vector<DisplayedMessage> takeMessages();

    // Requests sent to the plugin so far.
    int64_t requests() const { return requests_; }
    int64_t context() const { return context_; }
    // The context the next open() uses (a fresh session after close()).
    void setContext(int64_t context) { context_ = context; }
    PluginLink &link() { return *link_; }
    // Talks to another plugin from now on (a fresh process for a recording); between close()
    // and open().
    void setLink(PluginLink &link) { link_ = &link; }
    const Target &target() const { return target_; }

  private:
    bool ask(const char *method, const Json &params, Json *result, int64_t *status);
    // The same with the params as text and the answer scanned flat (valid until the next ask).
    bool ask(const char *method, ParamsText &params, const FlatRequest **answer, int64_t *status);
    Json params() const;
    bool initTarget();
    bool walkTasks();
    bool walkHolders();
    bool readCurrentTask();
    std::string attribute(int32_t typeId, int32_t attributeId, bool *ok);

    PluginLink *link_;
    const Target &target_;
    int64_t context_;
    bool opened_ = false;
    bool targetReady_ = false;
    bool broken_ = false;
    std::string failure_;
    std::vector<KernelTask> tasks_;
    uint64_t currentTask_ = 0;
    std::map<std::pair<uint64_t, int>, std::pair<bool, uint32_t>> registers_;
    size_t messagesTaken_ = 0;
    int64_t requests_ = 0;
    bool stopCache_ = false;
    bool renotify_ = false; // the plugin's stop cache may hold memory written since
};

} // namespace rimuhost
