// The rimu system builder: what a target holds, checked, and the order in which build() lays
// it out (code, kernel variables, objects, tasks, processor; each step in a file of its own).
#include "tarnsim/model/rimu_frames.h"
#include "tarnsim/model/rimu_builder_layout.h"

#include <cctype>

namespace rimuhost {

namespace rimu_layout {

// Pairs each kind of object a task can wait on with the matching task status. validate also uses
// the table as the list of permitted kinds: tasks and timers have no row, so a wait on one of them
// is refused.
const ObjectStatus kPendStatus[6] = {
    {kObjMutex, kTaskMutex},         {kObjSemaphore, kTaskSemaphore},
    {kObjQueue, kTaskQueue},         {kObjEventFlags, kTaskEventFlags},
    {kObjBlockPool, kTaskBlockPool}, {kObjMemoryPool, kTaskMemoryPool},
};

// An explicit entry name is used unchanged. Otherwise the name is derived from the task's: "UART
// Rx-1" gives "uart_rx_1_entry", and a nameless task with index 3 gives "task3_entry".
std::string entryName(const RimuTaskSpec &desc, uint32_t index) {
    if (!desc.entry.empty()) {
        return desc.entry;
    }
    std::string n;
    for (char c : desc.name) {
        // The casts to unsigned char are needed because isalnum and tolower are undefined for
        // negative values, which a plain char can hold for bytes above 127.
        n += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
    }
    if (n.empty()) {
        n = "task" + std::to_string(index);
    }
    return n + "_entry";
}

} // namespace rimu_layout

namespace {

// layoutCode places these in the order given, for every system. Functions that depend on an
// option, such as rimu_cpu_pendsv_enter, are added there separately and do not belong in this
// list.
const char *const kKernelFunctions[] = {
    "main",
    "rimu_kernel_start",
    "rimu_kernel_idle_loop",
    "rimu_kernel_schedule",
    "rimu_task_shell",
    "rimu_task_suspend",
    "rimu_task_sleep",
    "rimu_queue_receive",
    "rimu_sem_get",
    "rimu_eflags_get",
    "rimu_bpool_alloc",
    "rimu_mutex_get",
    "rimu_mpool_alloc",
    "rimu_cpu_systick_handler",
    "rimu_timer_expire",
};

} // namespace

using namespace rimu_layout;

// Nothing is checked while a system is being described. The adders and setters accept any values,
// and build() has validate judge the whole.
RimuSystemBuilder::RimuSystemBuilder(const RimuKernelOptions &options) : options_(options) {}

// The returned index is the task's identity everywhere else: in pendOn, as a mutex owner, in the
// stop state and in taskAddress. The first task added is 0.
uint32_t RimuSystemBuilder::addTask(const RimuTaskSpec &desc) {
    tasks_.push_back(desc);
    return static_cast<uint32_t>(tasks_.size() - 1);
}

// A reference is a type and a position, not a pointer, so it stays usable when the vector grows
// and moves its elements.
template <typename T>
static RimuObjectRef append(std::vector<T> &list, const T &desc, uint32_t type) {
    list.push_back(desc);
    return RimuObjectRef{type, static_cast<uint32_t>(list.size() - 1)};
}

// Each adder pairs one list with one type constant. objectCounts and objectName repeat that
// pairing, so a new kind of object has to be added in all three places.
RimuObjectRef RimuSystemBuilder::addTimer(const RimuTimerSpec &s) {
    return append(timers_, s, kObjTimer);
}
RimuObjectRef RimuSystemBuilder::addMutex(const RimuMutexSpec &s) {
    return append(mutexes_, s, kObjMutex);
}
RimuObjectRef RimuSystemBuilder::addSemaphore(const RimuSemaphoreSpec &s) {
    return append(semaphores_, s, kObjSemaphore);
}
RimuObjectRef RimuSystemBuilder::addQueue(const RimuQueueSpec &s) {
    return append(queues_, s, kObjQueue);
}
RimuObjectRef RimuSystemBuilder::addEventFlags(const RimuEventFlagsSpec &s) {
    return append(eventFlags_, s, kObjEventFlags);
}
RimuObjectRef RimuSystemBuilder::addBlockPool(const RimuBlockPoolSpec &s) {
    return append(blockPools_, s, kObjBlockPool);
}
RimuObjectRef RimuSystemBuilder::addMemoryPool(const RimuMemoryPoolSpec &s) {
    return append(memoryPools_, s, kObjMemoryPool);
}

// The task and the object need not exist yet when this is called, since validate looks them up
// only when build() runs.
void RimuSystemBuilder::pendOn(uint32_t task, RimuObjectRef object) {
    pends_.push_back({task, object});
}
void RimuSystemBuilder::setStopState(const RimuStopState &state) {
    stop_ = state;
}
// Entries are kept in call order and applied in that order over the default map, so the last one
// for a register wins. Register numbers out of range are dropped at that point.
void RimuSystemBuilder::setRegisterMapEntry(int hostRegNo, uint8_t code) {
    mapOverrides_.emplace_back(hostRegNo, code);
}

// Makes a value that tells its origin when seen in a dump: the task sits in bits 16 to 23 and the
// register in the low 16 bits, so register 14 of task 3 gives 0xC003000E.
uint32_t RimuSystemBuilder::registerValue(uint32_t task, int hostRegNo) {
    return 0xC0000000u | ((task & 0xFFu) << 16) | (static_cast<uint32_t>(hostRegNo) & 0xFFFFu);
}

// Answers only for a register that a build has marked as known; before the first build the lists
// are empty and the result is false. On false *out is left untouched. The bounds are tested first
// because the last condition indexes with both numbers.
bool RimuSystemBuilder::savedRegister(uint32_t task, int hostRegNo, uint32_t *out) const {
    if (task >= taskRegisters_.size() || hostRegNo < 0 || hostRegNo >= kRegCount ||
        !taskRegisterKnown_[task][static_cast<size_t>(hostRegNo)]) {
        return false;
    }
    *out = taskRegisters_[task][static_cast<size_t>(hostRegNo)];
    return true;
}

// 0 means that no address is recorded for this index, either because there is no such task or
// because nothing has been laid out yet.
uint32_t RimuSystemBuilder::taskAddress(uint32_t task) const {
    return task < taskAddresses_.size() ? taskAddresses_[task] : 0;
}

// Task addresses are kept in a list of their own, so they are looked up separately. For the other
// types both the type and the index are bounds-checked, and a bad reference gives 0.
uint32_t RimuSystemBuilder::objectAddress(RimuObjectRef object) const {
    if (object.type == kObjTask) {
        return taskAddress(object.index);
    }
    if (object.type >= objectAddresses_.size() ||
        object.index >= objectAddresses_[object.type].size()) {
        return 0;
    }
    return objectAddresses_[object.type][object.index];
}

// How many objects of each type there are, indexed by object type (type 0 is none).
void RimuSystemBuilder::objectCounts(size_t counts[kObjListCount]) const {
    // The position in this list is the type number, so the order must match the kObj constants.
    // The 0 for type 0 makes validate refuse a reference of that type, as no index is below it.
    const size_t byType[kObjListCount] = {
        0,
        tasks_.size(),
        timers_.size(),
        mutexes_.size(),
        semaphores_.size(),
        queues_.size(),
        eventFlags_.size(),
        blockPools_.size(),
        memoryPools_.size(),
    };
    // The array parameter is really a pointer, so the caller has to supply room for kObjListCount
    // elements.
    std::copy(std::begin(byType), std::end(byType), counts);
}

// Stops at the first broken rule and reports that one; error may be null. The layout steps index
// the lists without further checks, so any new cross-reference between specs needs its test here.
bool RimuSystemBuilder::validate(std::string *error) const {
    auto fail = [error](const char *message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    const RimuKernelOptions &o = options_;
    if (o.maxTasks != 32 && o.maxTasks != 64) {
        return fail("maxTasks must be 32 or 64");
    }
    // A full system passes and so does one without tasks: with maxTasks 32, 32 tasks are accepted
    // and 33 are not.
    if (tasks_.size() > o.maxTasks) {
        return fail("more tasks than the kernel has slots");
    }
    if (o.maxPriorities == 0 || o.maxPriorities > 256) {
        return fail("maxPriorities must be 1 to 256");
    }
    size_t counts[kObjListCount];
    objectCounts(counts);
    for (const Pend &p : pends_) {
        // The order of the conditions matters: the type is tested before it is used as an index
        // into counts.
        if (p.task >= tasks_.size() || p.object.type >= kObjListCount ||
            p.object.index >= counts[p.object.type]) {
            return fail("pendOn names no task or object");
        }
        bool pendable = false;
        for (const ObjectStatus &s : kPendStatus) {
            pendable |= s.type == p.object.type;
        }
        // Memory pools need more than their row in kPendStatus: waiting on one is accepted only if
        // the mpoolHasCore option is set.
        if (!pendable || (p.object.type == kObjMemoryPool && !o.mpoolHasCore)) {
            return fail("tasks cannot wait on that kind of object");
        }
    }
    for (const RimuMutexSpec &m : mutexes_) {
        // The size is cast to int so that the comparison is signed. A negative owner then passes
        // as naming no task, whereas an unsigned comparison would turn -1 into a huge index and
        // refuse it.
        if (m.owner >= static_cast<int>(tasks_.size())) {
            return fail("mutex owner names no task");
        }
    }
    // -1 stands for no task. With three tasks the accepted values are -1 to 2.
    auto taskIndexValid = [&](int32_t i) {
        return i >= -1 && i < static_cast<int32_t>(tasks_.size());
    };
    if (!taskIndexValid(stop_.runningTask) || !taskIndexValid(stop_.fpTask)) {
        return fail("running or floating-point task names no task");
    }
    return true;
}

// Although const, this replaces the register records behind savedRegister, so those answers
// describe the builder's latest build. A failure gives a null pointer, with the reason in error if
// that is not null.
std::unique_ptr<Inferior> RimuSystemBuilder::build(std::string *error) const {
    if (!validate(error)) {
        return nullptr;
    }
    auto target = std::make_unique<Inferior>(options_.bigEndian);
    // Both regions have to be mapped before the layout steps start writing into them.
    target->memory().map(kFlashBase, kFlashSize);
    target->memory().map(kRamBase, kRamSize);
    BuildState b(options_, *target);
    declareTypes(b.L);
    b.words = maskWords(options_);
    // The offset of the header inside a task block, which headerAddress adds to a task's address.
    b.coreOffset = Layout::offsetOf(b.k.task, "core");
    objectCounts(b.counts);

    layoutCode(b);
    layoutKernelVariables(b);
    layoutObjectHeaders(b);
    layoutWaiters(b);
    layoutTimers(b);
    layoutMutexes(b);
    layoutOtherObjects(b);
    // Sized and cleared before the first layoutTask, so that no value from an earlier build
    // survives as a known register.
    taskRegisters_.assign(tasks_.size(), std::vector<uint32_t>(kRegCount, 0));
    taskRegisterKnown_.assign(tasks_.size(), std::vector<bool>(kRegCount, false));
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        layoutTask(b, i);
    }
    // Collected after the last layoutTask, from the statuses in b. Only tasks in state kTaskReady
    // get a bit; the mask then goes into the scheduler variable whose address
    // layoutKernelVariables stored in b.vSched.
    std::vector<uint32_t> ready(b.words, 0);
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        if (b.status[i] == kTaskReady) {
            maskSet(ready, i);
        }
    }
    b.L.putMask(b.vSched + Layout::offsetOf(b.k.schedInfo, "ready_mask"), ready);
    // Space is checked once here, after the objects and tasks are laid out, instead of at each
    // allocation. On failure the partly filled target is destroyed with its unique_ptr.
    if (!b.L.ramFits()) {
        if (error) {
            *error = "the system does not fit the target's RAM";
        }
        return nullptr;
    }
    layoutProcessor(b);
    return target;
}

// A task's header lies inside its block, while other objects start with theirs: a task at
// 0x20000100 with a core offset of 0x40 gives 0x20000140. Unlike objectAddress this checks no
// bounds, so the object must already have an address.
uint32_t RimuSystemBuilder::headerAddress(const BuildState &b, uint32_t type,
                                          uint32_t index) const {
    return type == kObjTask ? taskAddresses_[index] + b.coreOffset : objectAddresses_[type][index];
}

// The result refers into the builder's own lists and holds only while they are unchanged. The
// default branch serves memory pools, so the caller must pass a real object type and an index
// below its count.
const std::string &RimuSystemBuilder::objectName(uint32_t type, uint32_t index) const {
    switch (type) {
    case kObjTask:
        return tasks_[index].name;
    case kObjTimer:
        return timers_[index].name;
    case kObjMutex:
        return mutexes_[index].name;
    case kObjSemaphore:
        return semaphores_[index].name;
    case kObjQueue:
        return queues_[index].name;
    case kObjEventFlags:
        return eventFlags_[index].name;
    case kObjBlockPool:
        return blockPools_[index].name;
    default:
        return memoryPools_[index].name;
    }
}

// Code: reset section, boot text, kernel and application functions, and the sections' labels.
void RimuSystemBuilder::layoutCode(BuildState &b) const {
    Layout &L = b.L;
    L.function("rimu_cpu_vectors", kFlashBase);
    L.function("rimu_cpu_reset_handler", kFlashBase + 0x100);
    // The boot functions get fixed addresses, one kFunctionSize apart from the end of the reset
    // section. They have to stay below kBootTextEnd, where the label for the end of boot text is
    // put.
    L.function("_start", kResetSectionEnd);
    L.function("__zarn_ind_crt0", kResetSectionEnd + kFunctionSize);
    L.function("rimu_boot_copy", kResetSectionEnd + 2 * kFunctionSize);
    b.t.addLabel("__zarnbegin_reset", kFlashBase);
    // The end of one section and the start of the next share an address, because the end labels
    // name the first byte after a section.
    b.t.addLabel("__zarnend_reset", kResetSectionEnd);
    b.t.addLabel("__zarnbegin_boottext", kResetSectionEnd);
    b.t.addLabel("__zarnend_boottext", kBootTextEnd);
    for (const char *f : kKernelFunctions) {
        L.function(f);
    }
    if (options_.hasPendsv) {
        L.function("rimu_cpu_pendsv_enter");
    }
    if (options_.tls) {
        L.function("__c_tls_init");
    }
    // One entry is pushed per task, in order, so b.entries can be indexed by task number.
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        b.entries.push_back(L.function(entryName(tasks_[i], i)));
    }
    // Yields one pointer per timer, in order. A named function is placed and its address made odd,
    // 0x08001200 becoming 0x08001201; without a name functionAddress is taken exactly as given.
    for (const RimuTimerSpec &tm : timers_) {
        // Function pointers carry the Thumb bit.
        b.timerFunctions.push_back(tm.function.empty() ? tm.functionAddress
                                                       : L.function(tm.function) | 1);
    }
}

// The kernel's variables, the linker's stack section and the thread-local data image.
void RimuSystemBuilder::layoutKernelVariables(BuildState &b) const {
    const RimuKernelOptions &o = options_;
    Layout &L = b.L;
    KernelTypes &k = b.k;
    Inferior &t = b.t;
    L.w32(L.variable("rimu_kernel_osa_version", k.u32), o.osaVersion);
    L.w32(L.variable("rimu_kernel_max_priorities", k.u32), o.maxPriorities);
    // The frame size is counted in words, while this variable holds bytes, hence the factor 4.
    L.w32(L.variable("rimu_kernel_reg_stack_size", k.u32), kFullFrameWords * 4);
    uint8_t map[kRegCount];
    defaultRegisterMap(map);
    // Overrides change only the local copy, so they reach the target only when hasRegisterMap is
    // set and the map is written below.
    for (const auto &[reg, code] : mapOverrides_) {
        if (reg >= 0 && reg < kRegCount) {
            map[reg] = code;
        }
    }
    if (o.hasRegisterMap) {
        uint32_t vMap = L.constBlock(kRegCount);
        t.addVariable("rimu_kernel_register_stack_offsets", t.types().arrayOf(k.byte, kRegCount),
                      vMap);
        t.writeMemory(vMap, kRegCount, map);
    }
    if (o.hasObjectList) {
        b.vObjList =
            L.variable("rimu_kernel_object_list", t.types().arrayOf(k.objectPtr, kObjListCount));
    }
    L.w32(L.variable("rimu_kernel_interrupt_level", k.u32), stop_.interruptLevel);
    b.vRunning = L.variable("rimu_kernel_running_task", k.taskPtr);
    b.vTimerInfo = L.variable("rimu_kernel_timer_info", k.timerInfo);
    L.put(b.vTimerInfo, k.timerInfo, "current_tick", stop_.currentTick);
    // 0 records that this kernel has no such variable; b.vFpTask must be tested before it is used
    // as an address.
    b.vFpTask = o.hasFpTask ? L.variable("rimu_cpu_fp_task", k.taskPtr) : 0;
    if (o.hasExcReturnOffset) {
        L.w32(L.variable("rimu_cpu_reg_offset_exc_return", k.u32), kExcReturnWord);
        // These two variables are single bytes, so they are written with size 1; a 32-bit write
        // would run over whatever follows them.
        t.writeUnsigned(L.variable("rimu_cpu_reg_offset_novfp_skip", k.byte), 1, kNoFpSkip);
        t.writeUnsigned(L.variable("rimu_cpu_reg_offset_novfp_count", k.byte), 1, kShortFrameWords);
    }
    b.vSched = L.variable("rimu_kernel_sched_info", k.schedInfo);
    // This is the number of tasks added, not the number of slots in maxTasks.
    L.put(b.vSched, k.schedInfo, "task_count", tasks_.size());

    // The block is aligned to 8 bytes, and the two labels around it mark its first byte and the
    // byte after its last.
    b.systemStack = L.ram(kSystemStackSize, 8);
    t.addLabel("__zarnbegin_stack", b.systemStack);
    t.addLabel("__zarnend_stack", b.systemStack + kSystemStackSize);
    // The label exists only with the tls option, the same condition under which layoutCode adds
    // __c_tls_init, so the two symbols appear together or not at all.
    if (o.tls) {
        t.addLabel("__zarn_tls_rw_start", L.ram(0x40, 8));
    }
}

} // namespace rimuhost
