// The built-in targets: a demo system and one variant per kernel build knob, by name.
#include "tarnsim/model/targets.h"

#include "tarnsim/model/rimu_builder.h"

#include <cstdio>
#include <string>

namespace rimuhost {

namespace {

// Task indices of the demo system, in the order they are added.
enum DemoTask : uint32_t {
    // These values are used as task indices by pendOn, by mutex owners and by the stop state.
    // addDemoSystem has to add its tasks in the same order, or waits and ownership land on the
    // wrong task.
    kNetRx,
    kNetTx,
    kSensorPoll,
    kUiUpdate,
    kLogger,
    kStorage,
    kCmdShell,
    kFwUpdate,
    kDspFilter,
    kAudioOut,
    kJsonParser,
    kWatchdog,
    kSelftest,
    kOtaVerify,
    kDisplay,
    // This is 15, the index that the first task added after the demo gets; buildWide starts its
    // workers there.
    kDemoTaskCount,
};

// A product-like system: a sensor gateway with networking, a UI, audio and storage. Every task
// status appears, every object type has at least two members, one task owns the FPU, one was
// preempted by an interrupt with an alignment word, and a mutex has two waiters.
RimuTaskSpec task(const char *name, uint8_t staticPriority, uint32_t stackSize = 1024) {
    // Fields not set here keep the defaults of the spec, so callers change only what makes a task
    // special. layoutTask later raises a stack below 512 bytes to 512 and rounds the size up to a
    // multiple of 8.
    RimuTaskSpec t;
    t.name = name;
    t.staticPriority = staticPriority;
    t.stackSize = stackSize;
    return t;
}

RimuTimerSpec timer(const char *name, bool active, uint32_t remaining, uint32_t alarm,
                    uint32_t repeat, const char *function, uint32_t input) {
    RimuTimerSpec t;
    t.name = name;
    t.active = active;
    t.remainingTicks = remaining;
    t.alarmTicks = alarm;
    t.repeatTicks = repeat;
    t.function = function;
    t.input = input;
    return t;
}

RimuMutexSpec mutex(const char *name, int owner, uint32_t nesting, uint8_t inherit) {
    RimuMutexSpec m;
    m.name = name;
    // The owner is a task index, and -1 is used for a mutex that nobody holds.
    m.owner = owner;
    m.nestingCount = nesting;
    m.priorityInherit = inherit;
    return m;
}

RimuSemaphoreSpec semaphore(const char *name, uint32_t count) {
    RimuSemaphoreSpec s;
    s.name = name;
    s.count = count;
    return s;
}

RimuQueueSpec queue(const char *name, uint32_t msgSizeWords, uint32_t capacity, uint32_t numMsgs) {
    RimuQueueSpec q;
    q.name = name;
    // The message size is in 32-bit words, not bytes: tx_queue with 2 words and 16 messages needs
    // 128 bytes.
    q.msgSizeWords = msgSizeWords;
    q.capacity = capacity;
    q.numMsgs = numMsgs;
    return q;
}

RimuEventFlagsSpec eventFlags(const char *name, uint32_t flags, uint32_t requested) {
    RimuEventFlagsSpec e;
    e.name = name;
    e.flags = flags;
    e.requestedFlags = requested;
    return e;
}

// The total comes before the available count, and both are plain integers, so swapped arguments
// would compile without complaint.
RimuBlockPoolSpec blockPool(const char *name, uint32_t blockSize, uint32_t total,
                            uint32_t available) {
    RimuBlockPoolSpec p;
    p.name = name;
    p.blockSize = blockSize;
    p.totalBlocks = total;
    p.availableBlocks = available;
    return p;
}

RimuMemoryPoolSpec memoryPool(const char *name, uint32_t size, uint32_t available,
                              uint32_t fragments, uint32_t minPending) {
    RimuMemoryPoolSpec p;
    p.name = name;
    p.bufSize = size;
    p.availableBytes = available;
    p.fragments = fragments;
    p.minPendingAllocationSize = minPending;
    return p;
}

// Tasks go in first, in DemoTask order, then the objects, and last the waits, which need the
// references that the add calls return. The numbers are chosen to agree with each other, so an
// object with a waiter is also one that could not satisfy it.
void addDemoSystem(RimuSystemBuilder &b) {
    RimuTaskSpec t = task("net_rx", 4, 2048);
    t.timeSlice = 10;
    t.remainingTimeSlice = 3;
    b.addTask(t);
    b.addTask(task("net_tx", 5, 2048));
    // Assigning a fresh spec to t clears the time slices set for net_rx; changing the old one in
    // place would carry them over.
    t = task("sensor_poll", 8);
    // A sleeping task waits on no object, so its status is set directly. Tasks blocked on an
    // object set no status here and are tied to it by pendOn below.
    t.status = kTaskSleep;
    t.waitTicks = 25;
    b.addTask(t);
    t = task("ui_update", 12, 1536);
    // This makes layoutTask save floating-point registers and use the full frame. Together with
    // the alignment word it covers the case where the stack pointer is 4 bytes off and the saved
    // xPSR carries the alignment bit.
    t.fpFrame = true;
    t.alignWord = true; // preempted by an interrupt with an odd stack pointer
    t.timeSlice = 5;
    t.remainingTimeSlice = 5;
    b.addTask(t);
    t = task("logger", 20);
    t.waitTicks = 100; // waits on its semaphore with a timeout
    b.addTask(t);
    b.addTask(task("storage", 9, 1536));
    b.addTask(task("cmd_shell", 16, 2048));
    t = task("fw_update", 18);
    // Lower numbers are more urgent: storage at 9 and display at 10 wait for flash_lock, so the
    // owner runs at 9 instead of 18. The value is entered by hand and must follow any change to
    // those priorities.
    t.activePriority = 9; // inherited from the waiters on flash_lock
    t.preemptThreshold = 14;
    b.addTask(t);
    t = task("dsp_filter", 6, 2048);
    // demoStop makes this task the FPU owner, so layoutTask writes inverted values to its stack
    // area. A reader that takes them from the stack instead of the processor shows visibly wrong
    // registers.
    t.fpFrame = true;
    b.addTask(t);
    b.addTask(task("audio_out", 7));
    b.addTask(task("json_parser", 15, 3072));
    t = task("watchdog", 1, 512);
    t.status = kTaskHalted;
    b.addTask(t);
    t = task("selftest", 25);
    t.status = kTaskExited;
    t.exitCode = 0x2A;
    b.addTask(t);
    t = task("ota_verify", 24);
    t.status = kTaskExited;
    // This task shares its status with selftest and differs in the terminated flag, so the two
    // exited cases can be told apart.
    t.terminated = 1;
    b.addTask(t);
    b.addTask(task("display", 10, 1536));

    b.addTimer(timer("heartbeat", true, 37, 100, 100, "heartbeat_expire", 1));
    b.addTimer(timer("net_timeout", true, 250, 500, 0, "net_timeout_expire", 0x20001234));
    RimuTimerSpec blink = timer("ui_blink", false, 0, 50, 50, "", 0);
    // The function name is left empty so that the address is what counts. Its low bit is set, as
    // in any Thumb function pointer.
    blink.functionAddress = 0x0803F001; // a handler the debug information does not name
    b.addTimer(blink);

    // A reference is kept just for the objects that some task waits on below; the others are added
    // and not referred to again.
    RimuObjectRef flashLock = b.addMutex(mutex("flash_lock", kFwUpdate, 1, 1));
    b.addMutex(mutex("i2c_bus", -1, 0, 1));
    b.addMutex(mutex("log_lock", kNetRx, 2, 0));

    RimuObjectRef logSem = b.addSemaphore(semaphore("log_sem", 0));
    b.addSemaphore(semaphore("rx_ready", 3));

    RimuObjectRef txQueue = b.addQueue(queue("tx_queue", 2, 16, 0));
    b.addQueue(queue("event_queue", 4, 8, 5));

    // Flags 0x11 have bits 0 and 4 set and the request is bit 8. They share no bit, so cmd_shell
    // has reason to wait.
    RimuObjectRef sysEvents = b.addEventFlags(eventFlags("sys_events", 0x11, 0x100));
    b.addEventFlags(eventFlags("net_events", 0x3, 0));

    RimuObjectRef audioBlocks = b.addBlockPool(blockPool("audio_blocks", 128, 16, 0));
    b.addBlockPool(blockPool("msg_blocks", 32, 64, 20));

    // With 120 bytes available and a smallest pending request of 512, the waiting parser cannot be
    // served. The second pool is the opposite case: all 2048 bytes are free in one fragment.
    RimuObjectRef heap = b.addMemoryPool(memoryPool("heap", 8192, 120, 7, 512));
    b.addMemoryPool(memoryPool("dma_heap", 2048, 2048, 1, 0));

    b.pendOn(kNetTx, txQueue);
    b.pendOn(kLogger, logSem);
    // This and the next call name the same mutex, which gives it its two waiters.
    b.pendOn(kStorage, flashLock);
    b.pendOn(kDisplay, flashLock);
    b.pendOn(kCmdShell, sysEvents);
    b.pendOn(kAudioOut, audioBlocks);
    // Memory pools without an object header have no pend list; the parser is then ready.
    if (b.options().mpoolHasCore) {
        b.pendOn(kJsonParser, heap);
    }
}

// The procedure and boot section are left at their defaults, so with interrupt level 0 net_rx
// counts as live and its registers go into the processor. The FPU owner is a different task on
// purpose: the processor then holds the core registers of one task and the floating-point
// registers of another.
RimuStopState demoStop() {
    RimuStopState s;
    s.runningTask = kNetRx;
    s.interruptLevel = 0;
    s.fpTask = kDspFilter;
    s.currentTick = 123456;
    return s;
}

std::unique_ptr<Inferior> buildWith(const RimuKernelOptions &options, const RimuStopState &stop) {
    // The options must be given at construction, because addDemoSystem already reads them to
    // decide whether the parser may wait on the heap.
    RimuSystemBuilder b(options);
    addDemoSystem(b);
    b.setStopState(stop);
    std::string error;
    auto t = b.build(&error);
    // A failed build is reported on stderr and still returned as null, so callers have to check
    // the result.
    if (!t) {
        std::fprintf(stderr, "tarnsim: cannot build target: %s\n", error.c_str());
    }
    return t;
}

// The tweak gets the defaults and changes just what its variant is about; null leaves the plain
// demo. It is a bare function pointer, so the lambdas passed in the table cannot capture anything.
std::unique_ptr<Inferior> buildDemoVariant(void (*tweak)(RimuKernelOptions &, RimuStopState &)) {
    RimuKernelOptions o;
    RimuStopState s = demoStop();
    if (tweak) {
        tweak(o, s);
    }
    return buildWith(o, s);
}

// A 64-task kernel: the demo plus workers that fill slots beyond 32, some of them waiting, so
// both words of every mask are in use.
std::unique_ptr<Inferior> buildWide(bool pendAsList) {
    RimuKernelOptions o;
    o.maxTasks = 64;
    o.pendAsList = pendAsList;
    RimuSystemBuilder b(o);
    addDemoSystem(b);
    RimuObjectRef jobs = b.addSemaphore(semaphore("job_sem", 0));
    // Owner 40 is one of the workers added by the loop below, so the index refers to a task that
    // has not been added yet at this point.
    RimuObjectRef bus = b.addMutex(mutex("spi_bus", 40, 1, 0));
    // Indices 15 to 51 bring the total to 52 tasks, which leaves some of the 64 slots empty.
    for (uint32_t i = kDemoTaskCount; i < 52; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "worker_%02u", i);
        // The remainder keeps priorities within 0 to 29: worker_29 gets 29, worker_30 gets 0 and
        // worker_51 gets 21.
        b.addTask(task(name, static_cast<uint8_t>(i % 30)));
    }
    // All four waiters sit beyond slot 31, two on each object, so a reader that handles just the
    // first mask word would miss them.
    b.pendOn(33, jobs);
    b.pendOn(47, jobs);
    b.pendOn(35, bus);
    b.pendOn(50, bus);
    b.setStopState(demoStop());
    std::string error;
    return b.build(&error);
}

// Stopped where the OS awareness must refuse to start.
std::unique_ptr<Inferior> buildStartup(const char *procedure, const char *outer,
                                       const char *bootSection, bool triple) {
    RimuKernelOptions o;
    RimuStopState s = demoStop();
    // A procedure or a boot section, when not empty, stops the running task from counting as live,
    // and layoutProcessor takes its start-up branch. If both were given, the pc would come from
    // the section and the frame name from the procedure. An outer procedure adds a second frame to
    // the call stack.
    s.procedure = procedure;
    s.outerProcedure = outer;
    s.bootSection = bootSection;
    // When set, bootSectionPc skips the symbol lookup and adds its own labels with the longer
    // prefix.
    s.bootSectionTripleUnderscore = triple;
    return buildWith(o, s);
}

std::unique_ptr<Inferior> buildTls() {
    RimuKernelOptions o;
    o.tls = true;
    RimuSystemBuilder b(o);
    addDemoSystem(b);
    // The start-up task keeps running on the linker's stack section at stored priority 0.
    RimuTaskSpec mainTask = task("main_task", 0);
    // layoutTask gives the system stack to the first task that asks for it, with that stack's own
    // size, so the 1024 bytes from the helper are not used here.
    mainTask.onSystemStack = true;
    b.addTask(mainTask);
    b.setStopState(demoStop());
    std::string error;
    return b.build(&error);
}

// The kernel module's texts for the targets it must refuse or cannot fully show.
const char kStartupRefused[] = "Error: Cannot start OSA before data and bss are initialized.\n";
const char kNoObjectList[] = "Error: Unable to access kernel object list.  OSA requires\n"
                             "       the kernel to be built with RIMU_DEBUG_OBJECTS.\n";
const char kOldKernel[] = "Error: OSA kernel version on target is not supported.\n"
                          "       The OSA module requires target OSA kernel version 1.\n";
// Both codes are nonzero, which is what targetMark tests to print the refused mark.
constexpr int32_t kRefused = 1;
constexpr int32_t kNotReady = 2;
// The fields are the init status, the message text and how many times it is expected. All the
// start-up entries share this one.
constexpr TargetVerdict kNotStarted = {kNotReady, kStartupRefused, 1};

// Each entry holds a name, a description, a builder and, where errors are expected, a verdict. The
// builders run only when called, so listing the targets builds nothing. Names have to be unique,
// because targetFind stops at the first match.
const TargetEntry kTargets[] = {
    {"demo", "sensor gateway: 15 tasks in every status, 2-3 objects of each type, FPU owner",
     [] { return buildDemoVariant(nullptr); }},
    {"demo-irq", "the demo stopped in the SysTick handler: the running task is switched out",
     [] {
         // The running task stays set, but a nonzero interrupt level means it is not live. Its
         // registers are then read from its stack, while the processor shows the handler.
         return buildDemoVariant(
             [](RimuKernelOptions &, RimuStopState &s) { s.interruptLevel = 1; });
     }},
    {"idle", "the demo with no running task, stopped in the kernel's idle loop",
     [] {
         // With -1 the running task variable is written as 0, and layoutProcessor falls through to
         // the idle loop. The FPU owner is left as it was.
         return buildDemoVariant([](RimuKernelOptions &, RimuStopState &s) { s.runningTask = -1; });
     }},
    {"mask64", "64-task kernel, pend lists as two-word task masks",
     [] { return buildWide(false); }},
    {"list64", "64-task kernel, pend lists as list heads with counts",
     [] { return buildWide(true); }},
    {"mask-union", "pend lists as task masks inside union u of the object header",
     [] {
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.pendInUnion = true; });
     }},
    {"list-union", "pend lists as list heads inside union u of the object header",
     [] {
         return buildDemoVariant([](RimuKernelOptions &o, RimuStopState &) {
             o.pendAsList = true;
             o.pendInUnion = true;
         });
     }},
    {"list", "pend lists as list heads with counts (32 tasks)",
     [] {
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.pendAsList = true; });
     }},
    {"no-mpool-core", "memory pools are not kernel objects (RIMU_MPOOL without core)",
     [] {
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.mpoolHasCore = false; });
     }},
    {"no-fp-task", "kernel without rimu_cpu_fp_task",
     [] {
         // Both settings go together: without the variable there is no place to record an owner.
         // With -1, dsp_filter keeps its floating-point area, but now with the true values on the
         // stack.
         return buildDemoVariant([](RimuKernelOptions &o, RimuStopState &s) {
             o.hasFpTask = false;
             s.fpTask = -1;
         });
     }},
    {"no-exc-return", "kernel without rimu_cpu_reg_offset_exc_return: full frames only",
     [] {
         // layoutTask then uses the full frame for every task, including those that saved no
         // floating-point registers.
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.hasExcReturnOffset = false; });
     }},
    {"no-pendsv", "kernel without rimu_cpu_pendsv_enter (no alignment-word test)",
     [] {
         // layoutTask ignores the alignment word in this build, so ui_update gets a plain frame
         // although its spec still asks for one.
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.hasPendsv = false; });
     }},
    {"tls", "thread-local storage; one task runs on the linker's stack section", buildTls},
    {"no-terminated", "RIMU_TASK without the terminated member",
     [] {
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.hasTerminated = false; });
     }},
    // The view's "Repeat ticks" column needs repeat_ticks, which these timers lack: one message
    // per timer.
    {"expiration-tick",
     "timers with expiration_tick and alarm_repeat",
     [] {
         return buildDemoVariant([](RimuKernelOptions &o, RimuStopState &) {
             o.timerRemainingTicks = false;
             o.timerRepeatTicks = false;
         });
     },
     {0, "Error: Unable to parse kernel object member\n", 3}},
    {"big-endian", "the demo on a big-endian target",
     [] {
         return buildDemoVariant([](RimuKernelOptions &o, RimuStopState &) { o.bigEndian = true; });
     }},
    {"startup", "stopped in _start before data and bss are initialised",
     [] { return buildStartup("_start", "", "", false); }, kNotStarted},
    {"startup-outer", "stopped in a helper called from __zarn_ind_crt0",
     [] { return buildStartup("memset", "__zarn_ind_crt0", "", false); }, kNotStarted},
    {"startup-underscore", "stopped in _entRESET, the reset entry with one more underscore",
     [] { return buildStartup("_entRESET", "", "", false); }, kNotStarted},
    {"boot-section", "pc inside the boottext section",
     [] { return buildStartup("", "", "boottext", false); }, kNotStarted},
    {"boot-section3", "pc inside ROM_reset, whose labels have three underscores",
     [] { return buildStartup("", "", "ROM_reset", true); }, kNotStarted},
    {"old-kernel",
     "kernel awareness interface version 2",
     [] {
         // The expected text names version 1 as the required one, so 2 is enough to be turned
         // down.
         return buildDemoVariant([](RimuKernelOptions &o, RimuStopState &) { o.osaVersion = 2; });
     },
     {kRefused, kOldKernel, 1}},
    // TargetInit succeeds; each of the eight object lists then fails to open.
    {"no-object-list",
     "kernel built without RIMU_DEBUG_OBJECTS",
     [] {
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.hasObjectList = false; });
     },
     {0, kNoObjectList, 8}},
    {"tasks128",
     "kernel with a 16-byte task wait mask",
     [] {
         // 16 bytes hold 128 task bits, more than the 32 or 64 that the expected message allows.
         return buildDemoVariant(
             [](RimuKernelOptions &o, RimuStopState &) { o.waitListBytes = 16; });
     },
     {kRefused, "Error: RIMU_MAX_TASKS must be 32 or 64\n", 1}},
};

} // namespace

std::string targetMark(const TargetEntry &entry) {
    // The status is tested first, so a refused target with one message is marked as refused and
    // not by its message count.
    if (entry.verdict.targetInitStatus != 0) {
        return "(refused)";
    }
    if (entry.verdict.messageCount > 0) {
        // The longest text, with a ten-digit count and the plural, takes 27 characters and a
        // terminator, so 40 bytes are enough.
        char mark[40];
        std::snprintf(mark, sizeof mark, "(%d error message%s)", entry.verdict.messageCount,
                      entry.verdict.messageCount == 1 ? "" : "s");
        return mark;
    }
    return "";
}

const TargetEntry *targetRegistry(size_t *count) {
    *count = sizeof kTargets / sizeof kTargets[0];
    // The table is static, so the pointer stays valid for the whole run and must not be freed. The
    // count is written without a test, so the caller has to pass a real address.
    return kTargets;
}

const TargetEntry *targetFind(std::string_view name) {
    for (const TargetEntry &e : kTargets) {
        // The comparison is exact, including case: "demo" does not match "demo-irq" or "Demo".
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

std::unique_ptr<Inferior> buildTarget(std::string_view name) {
    const TargetEntry *e = targetFind(name);
    // Null can mean an unknown name, an entry without a builder or a build that failed. Each
    // successful call builds a new target that the caller owns.
    return e && e->build ? e->build() : nullptr;
}

} // namespace rimuhost
