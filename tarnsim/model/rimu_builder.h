// Lays out a running rimu system in a target model: the kernel's types and variables, object
// headers linked into rings, tasks with saved register contexts on their stacks, and the other
// kernel objects, with knobs for every kernel build variant the OS awareness tells apart.
//
// Memory: flash at 0x08000000 (reset section up to 0x08000200, boot text up to 0x08000400, then
// code; names and the register map from 0x08030000), RAM at 0x20000000 (kernel variables, the
// linker's stack section, objects, task stacks).
//
// A switched-out task's context lies in 32-bit words above its `stack_last`, laid out as
// tarnsim/model/rimu_frames.h describes it; xPSR bit 9 marks an alignment word above the frame.
// The running task at interrupt level 0 also has a context on its stack, but an out-of-date one
// (its registers are in the processor), and so has the FPU owner's floating-point area.
#pragma once

#include "host/program/inferior.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rimuhost {

// How the kernel was built.
struct RimuKernelOptions {
    uint32_t maxTasks = 32; // 32 or 64: the size of a task wait mask
    uint32_t maxPriorities = 32;
    uint32_t osaVersion = 1;         // rimu_kernel_osa_version
    bool pendAsList = false;         // pend lists are a head and a count, not a task bit mask
    bool pendInUnion = false;        // the pend list lives in union `u` of the object header
    bool mpoolHasCore = true;        // memory pools are kernel objects (RIMU_MPOOL has `core`)
    bool hasFpTask = true;           // rimu_cpu_fp_task exists
    bool hasExcReturnOffset = true;  // rimu_cpu_reg_offset_exc_return exists
    bool hasPendsv = true;           // rimu_cpu_pendsv_enter exists (alignment-word test)
    bool tls = false;                // thread-local storage: __c_tls_init and the linker labels
    bool hasTerminated = true;       // RIMU_TASK has `terminated`
    bool timerRemainingTicks = true; // timers count `remaining_ticks`, else `expiration_tick`
    bool timerRepeatTicks = true;    // timers have `repeat_ticks`, else `alarm_repeat`
    bool bigEndian = false;
    bool hasObjectList = true;  // built with RIMU_DEBUG_OBJECTS (rimu_kernel_object_list)
    bool hasRegisterMap = true; // rimu_kernel_register_stack_offsets exists
    uint32_t waitListBytes = 0; // 0: maxTasks / 8; anything else fakes a broken build
};

// Kernel task statuses (member `status` of RIMU_TASK).
enum RimuTaskStatus : uint8_t {
    kTaskReady = 0,
    kTaskExited = 1,
    kTaskHalted = 2,
    kTaskSleep = 3,
    kTaskQueue = 4,
    kTaskSemaphore = 5,
    kTaskEventFlags = 6,
    kTaskBlockPool = 7,
    kTaskMutex = 8,
    kTaskMemoryPool = 9,
};

// Kernel list indices (elements of rimu_kernel_object_list).
enum RimuObjectType : uint32_t {
    kObjTask = 1,
    kObjTimer = 2,
    kObjMutex = 3,
    kObjSemaphore = 4,
    kObjQueue = 5,
    kObjEventFlags = 6,
    kObjBlockPool = 7,
    kObjMemoryPool = 8,
    kObjListCount = 9,
};

struct RimuTaskSpec {
    std::string name;  // empty: the task has no name (name pointer 0)
    std::string entry; // entry function; made up from the name when empty
    uint8_t status = kTaskReady;
    uint8_t staticPriority = 0; // stored values; the host shows max_priorities - 1 - value
    int activePriority = -1;    // -1: same as staticPriority
    int preemptThreshold = -1;  // -1: same as staticPriority
    uint32_t stackSize = 1024;
    uint32_t stackUsed = 256;   // bytes in use below the top, above the saved context
    bool fpFrame = false;       // the saved context has its floating-point part
    bool alignWord = false;     // exception entry inserted an alignment word (xPSR bit 9)
    bool onSystemStack = false; // the task runs on the linker's stack section (TLS targets)
    uint32_t timeSlice = 0;
    uint32_t remainingTimeSlice = 0;
    uint32_t exitCode = 0;
    uint32_t terminated = 0;
    uint32_t waitTicks = 0; // > 0: the task's wait timer runs for that many more ticks
};

struct RimuTimerSpec {
    std::string name;
    bool active = false;
    uint32_t remainingTicks = 0; // ticks to expiry while active
    uint32_t alarmTicks = 0;
    uint32_t repeatTicks = 0;     // 0: one-shot
    std::string function;         // expiration function; empty: a pointer to no symbol
    uint32_t functionAddress = 0; // used when function is empty
    uint32_t input = 0;
};

struct RimuMutexSpec {
    std::string name;
    int owner = -1; // task index, -1 for none
    uint32_t nestingCount = 0;
    uint8_t priorityInherit = 0;
    int inheritedPriority = -1; // stored value; -1: the highest waiter's static priority
};

struct RimuSemaphoreSpec {
    std::string name;
    uint32_t count = 0;
};

struct RimuQueueSpec {
    std::string name;
    uint32_t msgSizeWords = 1; // 0 is stored as is (the kernel treats it as 1)
    uint32_t capacity = 8;     // messages
    uint32_t numMsgs = 0;
};

struct RimuEventFlagsSpec {
    std::string name;
    uint32_t flags = 0;
    uint32_t requestedFlags = 0;
};

struct RimuBlockPoolSpec {
    std::string name;
    uint32_t blockSize = 32;
    uint32_t totalBlocks = 8;
    uint32_t availableBlocks = 8;
};

struct RimuMemoryPoolSpec {
    std::string name;
    uint32_t bufSize = 4096;
    uint32_t availableBytes = 4096;
    uint32_t fragments = 1;
    uint32_t minPendingAllocationSize = 0;
};

// A kernel object other than a task: its list and its index among the objects of that list.
struct RimuObjectRef {
    uint32_t type = 0; // RimuObjectType
    uint32_t index = 0;
};

// Where the target is stopped.
struct RimuStopState {
    int32_t runningTask = 0;     // task index; -1: no task runs
    uint32_t interruptLevel = 0; // 0 at task level
    int32_t fpTask = -1;         // task index owning the FP registers; -1 none
    uint32_t currentTick = 1000;
    // Stopped in start-up code: the current and the outer procedure (empty: in the kernel).
    std::string procedure;
    std::string outerProcedure;
    // Stopped with the pc inside this boot section ("reset", "ROM_reset", "boottext",
    // "ROM_boottext"); empty for none.
    std::string bootSection;
    bool bootSectionTripleUnderscore = false; // the section's labels have three underscores
};

// Collects the system, then lays it out in one go with build(). Indices returned by the add
// functions are what the other descriptions (owner, pendOn, runningTask) refer to.
class RimuSystemBuilder {
  public:
    explicit RimuSystemBuilder(const RimuKernelOptions &options = {});

    uint32_t addTask(const RimuTaskSpec &desc);
    RimuObjectRef addTimer(const RimuTimerSpec &desc);
    RimuObjectRef addMutex(const RimuMutexSpec &desc);
    RimuObjectRef addSemaphore(const RimuSemaphoreSpec &desc);
    RimuObjectRef addQueue(const RimuQueueSpec &desc);
    RimuObjectRef addEventFlags(const RimuEventFlagsSpec &desc);
    RimuObjectRef addBlockPool(const RimuBlockPoolSpec &desc);
    RimuObjectRef addMemoryPool(const RimuMemoryPoolSpec &desc);
    // The task waits on the object: its status follows the object's type, its pending.parent
    // names the object's header, and the object's pend list (mask bit or list) holds it.
    // A task owning mutexes gets their waiters in its mutex_waiters_mask.
    void pendOn(uint32_t task, RimuObjectRef object);
    void setStopState(const RimuStopState &state);
    // Overrides one entry of the register map (host register number -> map code).
    void setRegisterMapEntry(int hostRegNo, uint8_t code);

    // Lays everything out. Null with an error text when the system does not fit its options
    // (more tasks than the kernel has slots, an index that names nothing).
    std::unique_ptr<Inferior> build(std::string *error) const;

    // The pattern the builder gives r0 to r12, s0 to s31 and FPSCR of task t: distinctive per
    // task and register. Tasks are numbered in the order they were added.
    static uint32_t registerValue(uint32_t task, int hostRegNo);
    // What a debugger should show for register r of task t after build(): the value in the
    // task's saved context or, for a task whose registers are in the processor, the CPU's.
    // False for registers the task has no value for (floating-point registers of a task that
    // never used the FPU, the special registers of a switched-out task).
    bool savedRegister(uint32_t task, int hostRegNo, uint32_t *out) const;

    // Where build() put things (valid after a successful build of this builder).
    uint32_t taskAddress(uint32_t task) const;
    uint32_t objectAddress(RimuObjectRef object) const;

    const RimuKernelOptions &options() const { return options_; }

  private:
    struct BuildState;
    void objectCounts(size_t counts[kObjListCount]) const;
    bool validate(std::string *error) const;
    void layoutCode(BuildState &b) const;
    void layoutKernelVariables(BuildState &b) const;
    void layoutObjectHeaders(BuildState &b) const;
    void layoutWaiters(BuildState &b) const;
    void layoutTimers(BuildState &b) const;
    void layoutMutexes(BuildState &b) const;
    void layoutOtherObjects(BuildState &b) const;
    void layoutTask(BuildState &b, uint32_t task) const;
    void layoutProcessor(BuildState &b) const;
    uint32_t bootSectionPc(BuildState &b) const;
    bool runningTaskIsLive() const;
    uint32_t headerAddress(const BuildState &b, uint32_t type, uint32_t index) const;
    const std::string &objectName(uint32_t type, uint32_t index) const;

    struct Pend {
        uint32_t task;
        RimuObjectRef object;
    };
    RimuKernelOptions options_;
    std::vector<RimuTaskSpec> tasks_;
    std::vector<RimuTimerSpec> timers_;
    std::vector<RimuMutexSpec> mutexes_;
    std::vector<RimuSemaphoreSpec> semaphores_;
    std::vector<RimuQueueSpec> queues_;
    std::vector<RimuEventFlagsSpec> eventFlags_;
    std::vector<RimuBlockPoolSpec> blockPools_;
    std::vector<RimuMemoryPoolSpec> memoryPools_;
    std::vector<Pend> pends_;
    std::vector<std::pair<int, uint8_t>> mapOverrides_;
    RimuStopState stop_;
    mutable std::vector<uint32_t> taskAddresses_;
    mutable std::vector<std::vector<uint32_t>> taskRegisters_; // kRegCount values per task
    mutable std::vector<std::vector<bool>> taskRegisterKnown_;
    mutable std::vector<std::vector<uint32_t>> objectAddresses_;
};

} // namespace rimuhost
