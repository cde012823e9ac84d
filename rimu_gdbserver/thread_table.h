// The threads GDB sees after a stop: the kernel's tasks, and the CPU itself where no task
// stands for it; their ids on the wire, names and extra texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/session/kernel_client.h"

namespace rimugdb {

// The thread that is the CPU when no task stands for it: before the kernel is up, in an
// exception handler, or when no task runs.
constexpr uint32_t kCpuThreadId = 1;

struct GdbThread {
    uint32_t id = 0;     // the thread id on the wire (a task's Id, or kCpuThreadId)
    std::string name;    // qXfer:threads name
    std::string extra;   // the extra text GDB shows in parentheses
    bool isCpu = false;  // the thread on the CPU (its registers: see the server's sources)
    uint64_t taskId = 0; // the task behind it; 0 for the CPU's own thread
    // The kernel checks found its saved registers made up (a stack pointer outside its stack,
    // a broken register description): GDB gets only the registers kept for such a task, and
    // its text says why, so that no frame is unwound from them.
    bool suspectRegisters = false;
    std::vector<std::string> findings; // what the checks found about it, also in its text

    // Whether GDB gets this host register of the thread (as the plugin answers it).
    bool showsRegister(int hostRegNo) const;
};

// What the CPU was doing at the stop, from its xPSR.
struct CpuState {
    bool known = false;
    uint32_t exception = 0; // IPSR: 0 in thread mode
};

class ThreadTable {
  public:
    // The CPU alone, with why there are no tasks (empty when there is no reason to give).
    void setCpuOnly(std::string why);
    // One thread per task. The running task is the CPU in thread mode; in handler mode the
    // handler is a thread of its own and every task's registers come from the plugin.
    void setTasks(const std::vector<rimuhost::KernelTask> &tasks, uint64_t currentTask,
                  const CpuState &cpu);

    // The kernel checks over the tasks' threads (after setTasks): the saved registers of each
    // switched-out task, its priority, the current task and the register description. Each
    // finding goes in its thread's text after the mark; the running task's registers are the
    // CPU's and not checked.
    void checkTasks(rimuhost::KernelClient &kernel);

    const std::vector<GdbThread> &threads() const { return threads_; }
    const GdbThread *find(uint32_t id) const;
    // The thread that runs on the CPU: the one every stop reply names.
    const GdbThread &stopThread() const { return threads_[stopIndex_]; }

    // <threads> for qXfer:threads:read (not yet escaped for the wire).
    std::string xml() const;

  private:
    std::vector<GdbThread> threads_{GdbThread{kCpuThreadId, "CPU", "", true, 0, false, {}}};
    size_t stopIndex_ = 0;
};

// The extra text of a task: its status, what it is pended on and its priority
// ("Pended (semaphore) on sem_empty, priority 19").
std::string taskExtraText(const rimuhost::KernelTask &task);

// A thread id as GDB sends it ("p1.200016d0", "200016d0", "p1.-7fffeeb0", "-1", "0"). GDB
// keeps thread ids as signed 32-bit numbers, so an Id of 0x80000000 or more comes back
// negative: it is read back as the same 32 bits. All: -1; any: 0.
struct ThreadRef {
    enum Kind { Any, All, One } kind = Any;
    uint32_t id = 0;
};
std::optional<ThreadRef> parseThreadId(std::string_view text);
// "p1.<hex>" with multiprocess, "<hex>" without.
std::string threadIdText(uint32_t id, bool multiprocess);

// Text escaped for XML attribute and element content.
std::string xmlEscape(std::string_view text);

} // namespace rimugdb
