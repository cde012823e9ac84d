// The one plugin session over a target that every host keeps: OsaInit, TargetInit or
// TargetNotify at each stop, the object lists walked with a filter, the tasks, the current task
// and a task's registers, and the cleanups.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/link/plugin_link.h"
#include "host/service/service_engine.h"
#include "host/view/object_types.h"
#include "host/view/session_report.h"

namespace rimuhost {

class Inferior;

// One task as the plugin's task table shows it; texts as the plugin gives them (empty where it
// gave none).
struct KernelTask {
    uint64_t id = 0;        // the task's Id (the address of its task structure)
    std::string name;       // may be empty
    std::string status;     // "Ready", "Pended (semaphore)", ...
    std::string priority;   // the priority as the table shows it
    std::string pendedOn;   // "0x20000404 (sem_empty)" or empty
    std::string stackStart; // "0x20002590", for the checks of its saved registers
    std::string stackSize;  // "640"
    std::string holder;     // the owner of the mutex it is pended on: its name, else its Id
};

// A row of the task list as the walk found it: the task's Id and its Name cell.
struct TaskRef {
    uint64_t id;
    std::string name;
};

// Which lists a walk asks for (null: every type the plugin wants shown) and of each which
// columns (null: every one; a column left out stays empty, as a computed one does).
struct ListFilter {
    std::function<bool(const ObjectType &)> types;
    std::function<bool(const AttributeColumn &)> columns;
    // Only the first list the plugin wants shown: of a type's two views the kernel build
    // shows one, and the other need not be asked about.
    bool firstShownOnly = false;
};

// One TaskRegisterRead as it came back.
struct RegisterAnswer {
    bool answered = false; // a result came (else the plugin failed or broke)
    int64_t status = -1;   // its "return"
    bool hasValue = false; // it held an integer "value"
    int64_t value = 0;
};

class KernelClient {
  public:
    // The link's engine answers the plugin from the target; both outlive the client.
    KernelClient(PluginLink &link, const Inferior &target, int64_t context = 1);
    ~KernelClient();
    KernelClient(const KernelClient &) = delete;
    KernelClient &operator=(const KernelClient &) = delete;

    // Where failed and refused answers are noted, one line each (null: nowhere; failure()
    // keeps the last either way).
    void setNotes(std::vector<std::string> *notes) { notes_ = notes; }
    std::vector<std::string> *notes() const { return notes_; }

    // OsaInit (with "stopCache" when asked for). False when the plugin refused or misbehaved
    // (failure() says why); commands() are the methods it says it supports.
    bool open(const std::string &pluginPath);
    const std::vector<std::string> &commands() const { return commands_; }
    // TargetInit, whose "return" goes to *status (-1 without an answer); false without an
    // answer. The kernel is ready once it answered 0.
    bool initTarget(int64_t *status);
    // TargetNotify: the whole target halted. False without an answer.
    bool notifyStop();
    // Every object list the filter lets through that the plugin wants shown, in table order,
    // each ending where its ring breaks; the task list's rows go to listedTasks() as well.
    // Task lists end at the kernel's number of task slots.
    void walkLists(const ListFilter &filter, std::vector<ObjectTable> *tables);
    const std::vector<TaskRef> &listedTasks() const { return listedTasks_; }
    // The first task of the first task list walked to its end; 0 before.
    uint64_t firstListedTask() const { return firstListedTask_; }
    void forgetListedTasks() {
        listedTasks_.clear();
        firstListedTask_ = 0;
    }
    // CurrentTaskGet for the core that stopped, named from listedTasks(); false without an
    // answer.
    bool readCurrentTask(CurrentTask *current);
    // TaskRegisterRead of one register by host register number, asked each time.
    RegisterAnswer readTaskRegister(uint64_t taskId, int hostRegNo);
    // TargetCleanup (when the target was accepted) and OsaCleanup (once OsaInit was sent).
    void cleanUp();
    // HistoryLogDump into dirPath.
    void dumpEventLog(const std::string &dirPath);
    // Exit: the end of the plugin's life.
    void exitPlugin();

    // At every stop of a debugger that shows tasks as threads: TargetInit until the plugin
    // accepts the target, TargetNotify after that; then the task list, the current task and
    // the owners of the mutexes tasks wait on. False when the kernel cannot be shown here
    // (TargetInit refused, the plugin broke, the walk failed): tasks() is empty then, and
    // failure() says why.
    bool refresh();
    // cleanUp() and, with exitPlugin, Exit.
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

    // One request; false when no result came (the plugin answered "error" or misbehaved; after
    // a misbehaviour nothing more is sent). *status is the result's "return" (-1 if none).
    bool ask(const std::string &method, const Json &params, Json *result, int64_t *status);
    // The same with the params as text and the answer scanned flat (valid until the next ask).
    bool ask(const char *method, ParamsText &params, const FlatRequest **answer, int64_t *status);
    // A request whose only interest is a status other than 0, which is noted.
    void askNoting(const std::string &method, const Json &params);
    // Notes "METHOD answered "return" STATUS".
    void note(const std::string &method, int64_t status);
    // {"context": N}, as text for the flat path.
    Json params() const;
    ParamsText flatParams() const { return ParamsText(context_); }

    // Requests sent to the plugin so far.
    int64_t requests() const { return requests_; }
    int64_t context() const { return context_; }
    // The context the next open() uses (a fresh session after close()).
    void setContext(int64_t context) { context_ = context; }
    PluginLink &link() { return *link_; }
    // Talks to another plugin from now on (a fresh process for a recording); between close()
    // and open().
    void setLink(PluginLink &link) { link_ = &link; }
    const Inferior &target() const { return target_; }

  private:
    void fail(const std::string &text);
    // Whether a call of method came back with an answer; otherwise says why (a misbehaving
    // plugin ends the session) and gives false.
    bool answered(const char *method, CallOutcome outcome, const std::string &error);
    void renotifyIfNeeded();
    void walkList(const ObjectType &type, const ListFilter &filter, size_t maxTasks,
                  std::vector<ObjectTable> *tables);
    std::string attributeCell(int32_t typeId, int32_t attributeId, int64_t *status);
    bool walkTasks();
    void findHolders(const std::vector<ObjectTable> &mutexes);

    PluginLink *link_;
    const Inferior &target_;
    int64_t context_;
    std::vector<std::string> *notes_ = nullptr;
    std::vector<std::string> commands_;
    bool osaInitSent_ = false;
    bool opened_ = false;
    bool targetReady_ = false;
    bool broken_ = false;
    std::string failure_;
    std::vector<TaskRef> listedTasks_;
    uint64_t firstListedTask_ = 0;
    std::vector<KernelTask> tasks_;
    uint64_t currentTask_ = 0;
    std::map<std::pair<uint64_t, int>, std::pair<bool, uint32_t>> registers_;
    size_t messagesTaken_ = 0;
    int64_t requests_ = 0;
    bool stopCache_ = false;
    bool renotify_ = false; // the plugin's stop cache may hold memory written since
};

} // namespace rimuhost
