// Lays out a running rimu system in a target model: the kernel's types and variables, object
// headers linked into rings, tasks with saved register contexts, and the other kernel objects.
#include "tarnsim/model/rimu_builder.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace tarnsim {

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 0x40000;
constexpr uint32_t kResetSectionEnd = 0x08000200; // reset section: vector table and reset code
constexpr uint32_t kBootTextEnd = 0x08000400;     // boot text: C start-up
constexpr uint32_t kConstBase = 0x08030000;       // names, the register map
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 0x100000;
constexpr uint32_t kSystemStackSize = 0x1000; // the linker's stack section (main stack)
constexpr uint32_t kFunctionSize = 0x80;

// The kernel's saved context, in words above the task's saved stack pointer. A frame with a
// floating-point part has all 33 words; a frame without one lacks words 1 to 16 (s16 to s31),
// so its words 1 to 16 are words 17 to 32 of the full frame.
constexpr uint32_t kFullFrameWords = 33;
constexpr uint32_t kShortFrameWords = 17;
constexpr uint32_t kNoFpSkip = 16;
constexpr uint32_t kExcReturnWord = 0;
constexpr uint32_t kExcReturnNoFp = 0xFFFFFFFD; // bit 4 set: no floating-point part
constexpr uint32_t kExcReturnFp = 0xFFFFFFED;
// Floating-point registers of a task live in an area at the top of its stack: s_n at
// top - 4 * (n + 1), FPSCR at top - 4 * 33.
constexpr uint32_t kFpAreaWords = 33;
constexpr uint32_t kXpsrThumb = 0x01000000;
constexpr uint32_t kXpsrAligned = 0x200;

// Full-frame word of each saved integer register.
struct FrameSlot {
    int hostReg;
    uint8_t word;
};
const FrameSlot kFrameSlots[] = {
    {4, 17}, {5, 18}, {6, 19}, {7, 20}, {8, 21},  {9, 22},      {10, 23},     {11, 24},
    {0, 25}, {1, 26}, {2, 27}, {3, 28}, {12, 29}, {kRegLr, 30}, {kRegPc, 31}, {kRegXpsr, 32},
};

// The register map the kernel exports (rimu_kernel_register_stack_offsets), one code per host
// register number: 0..127 context words, 128 + n floating-point area index, 254 the stack
// pointer before the context was saved, 255 not saved.
void defaultRegisterMap(uint8_t map[kRegCount]) {
    for (int r = 0; r < kRegCount; ++r) {
        map[r] = 255;
    }
    for (const FrameSlot &slot : kFrameSlots) {
        map[slot.hostReg] = slot.word;
    }
    map[kRegSp] = 254;
    for (int n = 0; n < 32; ++n) {
        map[kRegS0 + n] = static_cast<uint8_t>(128 + n + 1);
    }
    map[kRegFpscr] = 128 + 33;
}

struct TaskStatusFunction {
    uint8_t status;
    const char *function; // where a task in that status was switched out
};
const TaskStatusFunction kSwitchPoints[] = {
    {kTaskExited, "rimu_task_shell"},      {kTaskHalted, "rimu_task_suspend"},
    {kTaskSleep, "rimu_task_sleep"},       {kTaskQueue, "rimu_queue_receive"},
    {kTaskSemaphore, "rimu_sem_get"},      {kTaskEventFlags, "rimu_eflags_get"},
    {kTaskBlockPool, "rimu_bpool_alloc"},  {kTaskMutex, "rimu_mutex_get"},
    {kTaskMemoryPool, "rimu_mpool_alloc"},
};

struct ObjectStatus {
    uint32_t type;
    uint8_t status;
};
const ObjectStatus kPendStatus[] = {
    {kObjMutex, kTaskMutex},         {kObjSemaphore, kTaskSemaphore},
    {kObjQueue, kTaskQueue},         {kObjEventFlags, kTaskEventFlags},
    {kObjBlockPool, kTaskBlockPool}, {kObjMemoryPool, kTaskMemoryPool},
};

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

std::string entryName(const RimuTaskSpec &desc, uint32_t index) {
    if (!desc.entry.empty()) {
        return desc.entry;
    }
    std::string n;
    for (char c : desc.name) {
        n += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
    }
    if (n.empty()) {
        n = "task" + std::to_string(index);
    }
    return n + "_entry";
}

uint32_t alignUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

} // namespace

// The layout helpers live in a named namespace: the builder's per-build state holds them.
namespace rimu_layout {

// The kernel's types, built for one set of options.
struct KernelTypes {
    const CType *byte, *u16, *u32, *charPtr, *voidPtr, *fnPtr;
    const CType *waitList;
    CType *object, *pendMask, *pendList, *pendUnion, *createdLink;
    CType *timerLink, *timerNode, *pendNode;
    CType *task, *timer, *mutex, *sem, *queue, *eflags, *bpool, *mpool;
    CType *timerInfo, *schedInfo;
    const CType *taskT, *taskPtr, *objectPtr;
};

// Everything one build() works with.
class Layout {
  public:
    Layout(const RimuKernelOptions &o, Target &t) : o_(o), t_(t), ty_(t.types()) {}

    uint32_t ram(uint32_t size, uint32_t align = 8) {
        uint32_t a = alignUp(ramNext_, align);
        ramNext_ = a + (size ? size : 1);
        return a;
    }
    bool ramFits() const { return ramNext_ <= kRamBase + kRamSize; }
    uint32_t text(const std::string &s) {
        if (s.empty()) {
            return 0;
        }
        uint32_t a = constNext_;
        t_.writeMemory(a, s.size() + 1, reinterpret_cast<const uint8_t *>(s.c_str()));
        constNext_ = alignUp(a + static_cast<uint32_t>(s.size()) + 1, 4);
        return a;
    }
    uint32_t constBlock(uint32_t size) {
        uint32_t a = constNext_;
        constNext_ = alignUp(a + size, 4);
        return a;
    }
    uint32_t function(const std::string &name, uint32_t at = 0) {
        auto it = functions_.find(name);
        if (it != functions_.end()) {
            return it->second;
        }
        uint32_t a = at;
        if (!a) {
            a = codeNext_;
            codeNext_ += kFunctionSize;
        }
        t_.addFunction(name, a, kFunctionSize);
        functions_.emplace(name, a);
        return a;
    }
    uint32_t variable(const char *name, const CType *type) {
        uint32_t a = ram(static_cast<uint32_t>(type->size), std::max<uint32_t>(type->align, 4));
        t_.addVariable(name, type, a);
        return a;
    }
    void put(uint32_t base, const CType *agg, std::string_view path, uint64_t value) {
        uint64_t off = 0;
        const CMember *m = memberPathFind(agg, path, &off);
        if (!m) {
            return; // an optional member this build lacks
        }
        t_.writeUnsigned(base + off, static_cast<size_t>(typeResolve(m->type)->size), value);
    }
    static uint32_t offsetOf(const CType *agg, std::string_view path) {
        uint64_t off = 0;
        return memberPathFind(agg, path, &off) ? static_cast<uint32_t>(off) : 0;
    }
    void w32(uint32_t addr, uint32_t v) { t_.writeUnsigned(addr, 4, v); }
    // Writes a task mask: word k holds bits 32k to 32k + 31 of the mask number.
    void putMask(uint32_t addr, const std::vector<uint32_t> &words) {
        if (o_.waitListBytes % 4 != 0 && o_.waitListBytes != 0) {
            return;
        }
        for (size_t k = 0; k < words.size(); ++k) {
            w32(addr + static_cast<uint32_t>(4 * k), words[k]);
        }
    }

    KernelTypes k{};
    const RimuKernelOptions &o_;
    Target &t_;
    TypeTable &ty_;
    uint32_t ramNext_ = kRamBase;
    uint32_t constNext_ = kConstBase;
    uint32_t codeNext_ = kBootTextEnd;
    std::map<std::string, uint32_t> functions_;
};

// Bytes of a task wait mask: one bit per task unless the options set the size.
uint32_t waitListSize(const RimuKernelOptions &o) {
    return o.waitListBytes ? o.waitListBytes : o.maxTasks / 8;
}

uint32_t maskWords(const RimuKernelOptions &o) {
    return std::max<uint32_t>(1, waitListSize(o) / 4);
}

// Slot i of the static task array is bit 32W - 1 - i of the mask number (slot 0 on top).
void maskSet(std::vector<uint32_t> &words, uint32_t slot) {
    uint32_t bit = static_cast<uint32_t>(words.size()) * 32 - 1 - slot;
    words[bit / 32] |= 1u << (bit % 32);
}

void declareTypes(Layout &L) {
    const RimuKernelOptions &o = L.o_;
    TypeTable &ty = L.ty_;
    KernelTypes &k = L.k;
    k.byte = ty.typedefName("RIMU_BYTE", ty.base("unsigned char"));
    k.u16 = ty.typedefName("RIMU_UINT16", ty.base("unsigned short"));
    k.u32 = ty.typedefName("RIMU_UINT32", ty.base("unsigned int"));
    k.charPtr = ty.pointerTo(ty.base("char"));
    k.voidPtr = ty.pointerTo(ty.base("void"));
    k.fnPtr = ty.pointerTo(ty.function("void (RIMU_UINT32)"));

    CType *wait = ty.aggregate("RIMU_WAIT_LIST_STRUCT", false);
    uint32_t bytes = waitListSize(o);
    if (bytes % 4 == 0) {
        ty.addMember(wait, "word", ty.arrayOf(k.u32, bytes / 4));
    } else {
        ty.addMember(wait, "byte", ty.arrayOf(k.byte, bytes));
    }
    ty.finish(wait);
    k.waitList = wait;

    CType *taskStruct = ty.aggregate("RIMU_TASK_STRUCT", false);
    k.task = taskStruct;
    k.taskT = ty.typedefName("RIMU_TASK", taskStruct);
    k.taskPtr = ty.pointerTo(k.taskT);
    k.object = ty.aggregate("RIMU_OBJECT_STRUCT", false);
    k.objectPtr = ty.pointerTo(k.object);

    k.createdLink = ty.aggregate("RIMU_CREATED_LINK", false);
    ty.addMember(k.createdLink, "next", k.objectPtr);
    ty.addMember(k.createdLink, "prev", k.objectPtr);
    ty.finish(k.createdLink);

    CType *pending;
    if (o.pendAsList) {
        k.pendList = ty.aggregate("RIMU_PEND_LIST", false);
        ty.addMember(k.pendList, "head", k.taskPtr);
        ty.addMember(k.pendList, "count", k.u32);
        ty.finish(k.pendList);
        pending = k.pendList;
    } else {
        k.pendMask = ty.aggregate("RIMU_PEND_MASK", false);
        ty.addMember(k.pendMask, "mask", wait);
        ty.finish(k.pendMask);
        pending = k.pendMask;
    }

    ty.addMember(k.object, "name", k.charPtr);
    ty.addMember(k.object, "created", k.createdLink);
    ty.addMember(k.object, "type", k.byte);
    ty.addMember(k.object, "flags", k.byte);
    if (o.pendInUnion) {
        k.pendUnion = ty.aggregate("RIMU_OBJECT_UNION", true);
        ty.addMember(k.pendUnion, "pending", pending);
        ty.addMember(k.pendUnion, "isr_data", ty.arrayOf(k.u32, 2));
        ty.finish(k.pendUnion);
        ty.addMember(k.object, "u", k.pendUnion);
    } else {
        ty.addMember(k.object, "pending", pending);
    }
    ty.finish(k.object);
    ty.typedefName("RIMU_OBJECT", k.object);

    k.timerLink = ty.aggregate("RIMU_TIMER_LINK", false);
    ty.addMember(k.timerLink, "next", ty.pointerTo(k.timerLink));
    ty.addMember(k.timerLink, "prev", ty.pointerTo(k.timerLink));
    ty.finish(k.timerLink);

    k.timerNode = ty.aggregate("RIMU_TIMER_NODE", false);
    ty.addMember(k.timerNode, "active", k.timerLink);
    ty.addMember(k.timerNode, o.timerRemainingTicks ? "remaining_ticks" : "expiration_tick", k.u32);
    ty.finish(k.timerNode);

    k.pendNode = ty.aggregate("RIMU_PEND_NODE", false);
    ty.addMember(k.pendNode, "next", k.taskPtr);
    ty.addMember(k.pendNode, "prev", k.taskPtr);
    ty.addMember(k.pendNode, "parent", k.objectPtr);
    ty.finish(k.pendNode);

    // The object header is not first, so that task and header addresses differ.
    ty.addMember(taskStruct, "stack_last", k.voidPtr);
    ty.addMember(taskStruct, "run_count", k.u32);
    ty.addMember(taskStruct, "core", k.object);
    ty.addMember(taskStruct, "status", k.byte);
    ty.addMember(taskStruct, "static_priority", k.byte);
    ty.addMember(taskStruct, "active_priority", k.byte);
    ty.addMember(taskStruct, "preempt_threshold", k.byte);
    ty.addMember(taskStruct, "stack_start", k.voidPtr);
    ty.addMember(taskStruct, "stack_size", k.u32);
    ty.addMember(taskStruct, "entry", k.fnPtr);
    ty.addMember(taskStruct, "entry_input", k.u32);
    ty.addMember(taskStruct, "time_slice", k.u32);
    ty.addMember(taskStruct, "remaining_time_slice", k.u32);
    ty.addMember(taskStruct, "owned_mutex_count", k.u16);
    ty.addMember(taskStruct, "slot", k.byte);
    if (o.hasTerminated) {
        ty.addMember(taskStruct, "terminated", k.byte);
    }
    ty.addMember(taskStruct, "mutex_waiters_mask", wait);
    ty.addMember(taskStruct, "pending", k.pendNode);
    ty.addMember(taskStruct, "wait_timer", k.timerNode);
    ty.addMember(taskStruct, "exit_code", k.u32);
    ty.finish(taskStruct);

    k.timer = ty.aggregate("RIMU_TIMER_STRUCT", false);
    ty.addMember(k.timer, "core", k.object);
    ty.addMember(k.timer, "active", k.timerLink);
    ty.addMember(k.timer, o.timerRemainingTicks ? "remaining_ticks" : "expiration_tick", k.u32);
    ty.addMember(k.timer, "alarm_ticks", k.u32);
    ty.addMember(k.timer, o.timerRepeatTicks ? "repeat_ticks" : "alarm_repeat", k.u32);
    ty.addMember(k.timer, "expiration_function", k.fnPtr);
    ty.addMember(k.timer, "expiration_input", k.u32);
    ty.finish(k.timer);
    ty.typedefName("RIMU_TIMER", k.timer);

    k.mutex = ty.aggregate("RIMU_MUTEX_STRUCT", false);
    ty.addMember(k.mutex, "core", k.object);
    ty.addMember(k.mutex, "owner", k.taskPtr);
    ty.addMember(k.mutex, "nesting_count", k.u32);
    ty.addMember(k.mutex, "priority_inherit", k.byte);
    ty.addMember(k.mutex, "inherited_priority", k.byte);
    ty.finish(k.mutex);
    ty.typedefName("RIMU_MUTEX", k.mutex);

    k.sem = ty.aggregate("RIMU_SEM_STRUCT", false);
    ty.addMember(k.sem, "core", k.object);
    ty.addMember(k.sem, "count", k.u32);
    ty.finish(k.sem);
    ty.typedefName("RIMU_SEM", k.sem);

    const CType *wordPtr = ty.pointerTo(k.u32);
    k.queue = ty.aggregate("RIMU_QUEUE_STRUCT", false);
    ty.addMember(k.queue, "core", k.object);
    ty.addMember(k.queue, "buf_start", wordPtr);
    ty.addMember(k.queue, "buf_end", wordPtr);
    ty.addMember(k.queue, "read_ptr", wordPtr);
    ty.addMember(k.queue, "write_ptr", wordPtr);
    ty.addMember(k.queue, "msg_size", k.u32);
    ty.addMember(k.queue, "num_msgs", k.u32);
    ty.finish(k.queue);
    ty.typedefName("RIMU_QUEUE", k.queue);

    k.eflags = ty.aggregate("RIMU_EFLAGS_STRUCT", false);
    ty.addMember(k.eflags, "core", k.object);
    ty.addMember(k.eflags, "flags", k.u32);
    ty.addMember(k.eflags, "requested_flags", k.u32);
    ty.finish(k.eflags);
    ty.typedefName("RIMU_EFLAGS", k.eflags);

    k.bpool = ty.aggregate("RIMU_BPOOL_STRUCT", false);
    ty.addMember(k.bpool, "core", k.object);
    ty.addMember(k.bpool, "block_size", k.u32);
    ty.addMember(k.bpool, "available_blocks", k.u32);
    ty.addMember(k.bpool, "total_blocks", k.u32);
    ty.addMember(k.bpool, "pool_start", k.voidPtr);
    ty.addMember(k.bpool, "free_list", k.voidPtr);
    ty.finish(k.bpool);
    ty.typedefName("RIMU_BPOOL", k.bpool);

    k.mpool = ty.aggregate("RIMU_MPOOL_STRUCT", false);
    if (o.mpoolHasCore) {
        ty.addMember(k.mpool, "core", k.object);
    }
    ty.addMember(k.mpool, "available_bytes", k.u32);
    ty.addMember(k.mpool, "buf_size", k.u32);
    ty.addMember(k.mpool, "fragments", k.u32);
    ty.addMember(k.mpool, "min_pending_allocation_size", k.u32);
    ty.addMember(k.mpool, "buf_start", k.voidPtr);
    ty.finish(k.mpool);
    ty.typedefName("RIMU_MPOOL", k.mpool);

    k.timerInfo = ty.aggregate("RIMU_TIMER_INFO", false);
    ty.addMember(k.timerInfo, "current_tick", k.u32);
    ty.addMember(k.timerInfo, "active_list", k.timerLink);
    ty.finish(k.timerInfo);

    k.schedInfo = ty.aggregate("RIMU_SCHED_INFO", false);
    ty.addMember(k.schedInfo, "static_task_array", ty.arrayOf(k.taskPtr, o.maxTasks));
    ty.addMember(k.schedInfo, "ready_mask", wait);
    ty.addMember(k.schedInfo, "task_count", k.u32);
    ty.finish(k.schedInfo);
}

// The object header's pend-list members, as member paths relative to the header.
std::string pendPath(const RimuKernelOptions &o, const char *member) {
    return std::string(o.pendInUnion ? "u.pending." : "pending.") + member;
}

} // namespace rimu_layout

using namespace rimu_layout;

RimuSystemBuilder::RimuSystemBuilder(const RimuKernelOptions &options) : options_(options) {}

uint32_t RimuSystemBuilder::addTask(const RimuTaskSpec &desc) {
    tasks_.push_back(desc);
    return static_cast<uint32_t>(tasks_.size() - 1);
}

template <typename T>
static RimuObjectRef append(std::vector<T> &list, const T &desc, uint32_t type) {
    list.push_back(desc);
    return RimuObjectRef{type, static_cast<uint32_t>(list.size() - 1)};
}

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

void RimuSystemBuilder::pendOn(uint32_t task, RimuObjectRef object) {
    pends_.push_back({task, object});
}
void RimuSystemBuilder::setStopState(const RimuStopState &state) {
    stop_ = state;
}
void RimuSystemBuilder::setRegisterMapEntry(int hostRegNo, uint8_t code) {
    mapOverrides_.emplace_back(hostRegNo, code);
}

uint32_t RimuSystemBuilder::registerValue(uint32_t task, int hostRegNo) {
    return 0xC0000000u | ((task & 0xFFu) << 16) | (static_cast<uint32_t>(hostRegNo) & 0xFFFFu);
}

bool RimuSystemBuilder::savedRegister(uint32_t task, int hostRegNo, uint32_t *out) const {
    if (task >= taskRegisters_.size() || hostRegNo < 0 || hostRegNo >= kRegCount ||
        !taskRegisterKnown_[task][static_cast<size_t>(hostRegNo)]) {
        return false;
    }
    *out = taskRegisters_[task][static_cast<size_t>(hostRegNo)];
    return true;
}

uint32_t RimuSystemBuilder::taskAddress(uint32_t task) const {
    return task < taskAddresses_.size() ? taskAddresses_[task] : 0;
}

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

// What one build() works with, passed between its steps.
struct RimuSystemBuilder::BuildState {
    BuildState(const RimuKernelOptions &o, Target &target) : t(target), L(o, target), k(L.k) {}
    Target &t;
    Layout L;
    KernelTypes &k;
    uint32_t words = 1;      // 32-bit words of a task mask
    uint32_t coreOffset = 0; // of the object header inside RIMU_TASK
    size_t counts[kObjListCount] = {};
    std::vector<uint32_t> entries;        // entry function of each task
    std::vector<uint32_t> timerFunctions; // expiration function pointer of each timer
    uint32_t vObjList = 0, vRunning = 0, vTimerInfo = 0, vFpTask = 0, vSched = 0;
    uint32_t systemStack = 0;
    std::vector<uint8_t> status;  // of each task, after its waits are known
    std::vector<uint32_t> parent; // header each task waits on, 0 for none
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> waiters; // per object
    std::vector<uint32_t> ownedCount;
    std::vector<std::vector<uint32_t>> ownerWaiters; // mutex_waiters_mask of each task
    bool systemStackUsed = false;
    uint32_t liveSp = 0;
};

// How many objects of each type there are, indexed by object type (type 0 is none).
void RimuSystemBuilder::objectCounts(size_t counts[kObjListCount]) const {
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
    std::copy(std::begin(byType), std::end(byType), counts);
}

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
    if (tasks_.size() > o.maxTasks) {
        return fail("more tasks than the kernel has slots");
    }
    if (o.maxPriorities == 0 || o.maxPriorities > 256) {
        return fail("maxPriorities must be 1 to 256");
    }
    size_t counts[kObjListCount];
    objectCounts(counts);
    for (const Pend &p : pends_) {
        if (p.task >= tasks_.size() || p.object.type >= kObjListCount ||
            p.object.index >= counts[p.object.type]) {
            return fail("pendOn names no task or object");
        }
        bool pendable = false;
        for (const ObjectStatus &s : kPendStatus) {
            pendable |= s.type == p.object.type;
        }
        if (!pendable || (p.object.type == kObjMemoryPool && !o.mpoolHasCore)) {
            return fail("tasks cannot wait on that kind of object");
        }
    }
    for (const RimuMutexSpec &m : mutexes_) {
        if (m.owner >= static_cast<int>(tasks_.size())) {
            return fail("mutex owner names no task");
        }
    }
    auto taskIndexValid = [&](int32_t i) {
        return i >= -1 && i < static_cast<int32_t>(tasks_.size());
    };
    if (!taskIndexValid(stop_.runningTask) || !taskIndexValid(stop_.fpTask)) {
        return fail("running or floating-point task names no task");
    }
    return true;
}

std::unique_ptr<Target> RimuSystemBuilder::build(std::string *error) const {
    if (!validate(error)) {
        return nullptr;
    }
    auto target = std::make_unique<Target>(options_.bigEndian);
    target->memory().map(kFlashBase, kFlashSize);
    target->memory().map(kRamBase, kRamSize);
    BuildState b(options_, *target);
    declareTypes(b.L);
    b.words = maskWords(options_);
    b.coreOffset = Layout::offsetOf(b.k.task, "core");
    objectCounts(b.counts);

    layoutCode(b);
    layoutKernelVariables(b);
    layoutObjectHeaders(b);
    layoutWaiters(b);
    layoutTimers(b);
    layoutMutexes(b);
    layoutOtherObjects(b);
    taskRegisters_.assign(tasks_.size(), std::vector<uint32_t>(kRegCount, 0));
    taskRegisterKnown_.assign(tasks_.size(), std::vector<bool>(kRegCount, false));
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        layoutTask(b, i);
    }
    std::vector<uint32_t> ready(b.words, 0);
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        if (b.status[i] == kTaskReady) {
            maskSet(ready, i);
        }
    }
    b.L.putMask(b.vSched + Layout::offsetOf(b.k.schedInfo, "ready_mask"), ready);
    if (!b.L.ramFits()) {
        if (error) {
            *error = "the system does not fit the target's RAM";
        }
        return nullptr;
    }
    layoutProcessor(b);
    return target;
}

uint32_t RimuSystemBuilder::headerAddress(const BuildState &b, uint32_t type,
                                          uint32_t index) const {
    return type == kObjTask ? taskAddresses_[index] + b.coreOffset : objectAddresses_[type][index];
}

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
    L.function("_start", kResetSectionEnd);
    L.function("__zarn_ind_crt0", kResetSectionEnd + kFunctionSize);
    L.function("rimu_boot_copy", kResetSectionEnd + 2 * kFunctionSize);
    b.t.addLabel("__zarnbegin_reset", kFlashBase);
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
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        b.entries.push_back(L.function(entryName(tasks_[i], i)));
    }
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
    Target &t = b.t;
    L.w32(L.variable("rimu_kernel_osa_version", k.u32), o.osaVersion);
    L.w32(L.variable("rimu_kernel_max_priorities", k.u32), o.maxPriorities);
    L.w32(L.variable("rimu_kernel_reg_stack_size", k.u32), kFullFrameWords * 4);
    uint8_t map[kRegCount];
    defaultRegisterMap(map);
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
    b.vFpTask = o.hasFpTask ? L.variable("rimu_cpu_fp_task", k.taskPtr) : 0;
    if (o.hasExcReturnOffset) {
        L.w32(L.variable("rimu_cpu_reg_offset_exc_return", k.u32), kExcReturnWord);
        t.writeUnsigned(L.variable("rimu_cpu_reg_offset_novfp_skip", k.byte), 1, kNoFpSkip);
        t.writeUnsigned(L.variable("rimu_cpu_reg_offset_novfp_count", k.byte), 1, kShortFrameWords);
    }
    b.vSched = L.variable("rimu_kernel_sched_info", k.schedInfo);
    L.put(b.vSched, k.schedInfo, "task_count", tasks_.size());

    b.systemStack = L.ram(kSystemStackSize, 8);
    t.addLabel("__zarnbegin_stack", b.systemStack);
    t.addLabel("__zarnend_stack", b.systemStack + kSystemStackSize);
    if (o.tls) {
        t.addLabel("__zarn_tls_rw_start", L.ram(0x40, 8));
    }
}

// Object addresses first, then the headers, so rings can point forward.
void RimuSystemBuilder::layoutObjectHeaders(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    taskAddresses_.assign(tasks_.size(), 0);
    objectAddresses_.assign(kObjListCount, {});
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        taskAddresses_[i] = L.ram(static_cast<uint32_t>(k.task->size), 8);
    }
    const CType *objectTypes[kObjListCount] = {nullptr, k.task,   k.timer, k.mutex, k.sem,
                                               k.queue, k.eflags, k.bpool, k.mpool};
    for (uint32_t type = kObjTimer; type < kObjListCount; ++type) {
        for (size_t i = 0; i < b.counts[type]; ++i) {
            objectAddresses_[type].push_back(
                L.ram(static_cast<uint32_t>(objectTypes[type]->size), 8));
        }
    }
    for (uint32_t type = kObjTask; type < kObjListCount; ++type) {
        size_t n = b.counts[type];
        // Memory pools without a header are not kernel objects and are on no list.
        if (n == 0 || (type == kObjMemoryPool && !options_.mpoolHasCore)) {
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t h = headerAddress(b, type, i);
            uint32_t next = static_cast<uint32_t>((i + 1) % n);
            uint32_t prev = static_cast<uint32_t>((i + n - 1) % n);
            L.put(h, k.object, "name", L.text(objectName(type, i)));
            L.put(h, k.object, "created.next", headerAddress(b, type, next));
            L.put(h, k.object, "created.prev", headerAddress(b, type, prev));
            L.put(h, k.object, "type", type);
        }
        if (b.vObjList) {
            L.w32(b.vObjList + 4 * type, headerAddress(b, type, 0));
        }
    }
}

// Who waits on what: task statuses, pending.parent, and each object's pend list.
void RimuSystemBuilder::layoutWaiters(BuildState &b) const {
    const RimuKernelOptions &o = options_;
    Layout &L = b.L;
    KernelTypes &k = b.k;
    b.status.resize(tasks_.size());
    b.parent.assign(tasks_.size(), 0);
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        b.status[i] = tasks_[i].status;
    }
    for (const Pend &p : pends_) {
        for (const ObjectStatus &s : kPendStatus) {
            if (s.type == p.object.type) {
                b.status[p.task] = s.status;
            }
        }
        b.parent[p.task] = headerAddress(b, p.object.type, p.object.index);
        b.waiters[{p.object.type, p.object.index}].push_back(p.task);
    }
    for (const auto &[object, list] : b.waiters) {
        uint32_t h = headerAddress(b, object.first, object.second);
        if (o.pendAsList) {
            L.put(h, k.object, pendPath(o, "head"), taskAddresses_[list[0]]);
            L.put(h, k.object, pendPath(o, "count"), list.size());
            for (size_t j = 0; j < list.size(); ++j) {
                uint32_t ta = taskAddresses_[list[j]];
                L.put(ta, k.task, "pending.next",
                      j + 1 < list.size() ? taskAddresses_[list[j + 1]] : 0);
                L.put(ta, k.task, "pending.prev", j > 0 ? taskAddresses_[list[j - 1]] : 0);
            }
        } else {
            std::vector<uint32_t> mask(b.words, 0);
            for (uint32_t w : list) {
                maskSet(mask, w);
            }
            L.putMask(h + Layout::offsetOf(k.object, pendPath(o, "mask")), mask);
        }
    }
}

// Timers and task wait timers; the running ones are linked into the kernel's active list.
void RimuSystemBuilder::layoutTimers(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    std::vector<uint32_t> ring = {b.vTimerInfo + Layout::offsetOf(k.timerInfo, "active_list")};
    for (uint32_t i = 0; i < timers_.size(); ++i) {
        const RimuTimerSpec &tm = timers_[i];
        uint32_t a = objectAddresses_[kObjTimer][i];
        if (tm.active) {
            ring.push_back(a + Layout::offsetOf(k.timer, "active"));
            L.put(a, k.timer, "remaining_ticks", tm.remainingTicks);
            L.put(a, k.timer, "expiration_tick", stop_.currentTick + tm.remainingTicks);
        }
        L.put(a, k.timer, "alarm_ticks", tm.alarmTicks);
        L.put(a, k.timer, "repeat_ticks", tm.repeatTicks);
        L.put(a, k.timer, "alarm_repeat", tm.repeatTicks != 0);
        L.put(a, k.timer, "expiration_function", b.timerFunctions[i]);
        L.put(a, k.timer, "expiration_input", tm.input);
    }
    for (uint32_t i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].waitTicks > 0) {
            uint32_t a = taskAddresses_[i];
            ring.push_back(a + Layout::offsetOf(k.task, "wait_timer.active"));
            L.put(a, k.task, "wait_timer.remaining_ticks", tasks_[i].waitTicks);
            L.put(a, k.task, "wait_timer.expiration_tick", stop_.currentTick + tasks_[i].waitTicks);
        }
    }
    // An empty active list has null links; otherwise the links form a ring through its head.
    for (size_t j = 0; j < ring.size(); ++j) {
        bool linked = ring.size() > 1;
        L.w32(ring[j], linked ? ring[(j + 1) % ring.size()] : 0);
        L.w32(ring[j] + 4, linked ? ring[(j + ring.size() - 1) % ring.size()] : 0);
    }
}

// Mutexes: owners, the owners' counts and waiter masks, the inherited priority.
void RimuSystemBuilder::layoutMutexes(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    b.ownedCount.assign(tasks_.size(), 0);
    b.ownerWaiters.assign(tasks_.size(), std::vector<uint32_t>(b.words, 0));
    for (uint32_t i = 0; i < mutexes_.size(); ++i) {
        const RimuMutexSpec &m = mutexes_[i];
        uint32_t a = objectAddresses_[kObjMutex][i];
        auto it = b.waiters.find({kObjMutex, i});
        int inherited = m.inheritedPriority;
        // By default the waiter in the first slot, the one a mask shows on top, is inherited.
        if (it != b.waiters.end() && inherited < 0) {
            uint32_t first = *std::min_element(it->second.begin(), it->second.end());
            inherited = tasks_[first].staticPriority;
        }
        if (m.owner >= 0) {
            uint32_t owner = static_cast<uint32_t>(m.owner);
            L.put(a, k.mutex, "owner", taskAddresses_[owner]);
            ++b.ownedCount[owner];
            if (it != b.waiters.end()) {
                for (uint32_t w : it->second) {
                    maskSet(b.ownerWaiters[owner], w);
                }
            }
        }
        L.put(a, k.mutex, "nesting_count", m.nestingCount);
        L.put(a, k.mutex, "priority_inherit", m.priorityInherit);
        L.put(a, k.mutex, "inherited_priority",
              inherited < 0 ? 0 : static_cast<uint32_t>(inherited));
    }
}

// Semaphores, queues with their buffers, event flags, block and memory pools.
void RimuSystemBuilder::layoutOtherObjects(BuildState &b) const {
    Layout &L = b.L;
    KernelTypes &k = b.k;
    for (uint32_t i = 0; i < semaphores_.size(); ++i) {
        L.put(objectAddresses_[kObjSemaphore][i], k.sem, "count", semaphores_[i].count);
    }
    for (uint32_t i = 0; i < queues_.size(); ++i) {
        const RimuQueueSpec &q = queues_[i];
        uint32_t a = objectAddresses_[kObjQueue][i];
        uint32_t msgBytes = std::max<uint32_t>(q.msgSizeWords, 1) * 4;
        uint32_t bytes = q.capacity * msgBytes;
        uint32_t buf = L.ram(bytes, 4);
        uint32_t used = q.capacity ? q.numMsgs % q.capacity : 0;
        L.put(a, k.queue, "buf_start", buf);
        L.put(a, k.queue, "buf_end", buf + bytes);
        L.put(a, k.queue, "read_ptr", buf);
        L.put(a, k.queue, "write_ptr", buf + used * msgBytes);
        L.put(a, k.queue, "msg_size", q.msgSizeWords);
        L.put(a, k.queue, "num_msgs", q.numMsgs);
    }
    for (uint32_t i = 0; i < eventFlags_.size(); ++i) {
        uint32_t a = objectAddresses_[kObjEventFlags][i];
        L.put(a, k.eflags, "flags", eventFlags_[i].flags);
        L.put(a, k.eflags, "requested_flags", eventFlags_[i].requestedFlags);
    }
    for (uint32_t i = 0; i < blockPools_.size(); ++i) {
        const RimuBlockPoolSpec &p = blockPools_[i];
        uint32_t a = objectAddresses_[kObjBlockPool][i];
        uint32_t pool = L.ram(p.blockSize * p.totalBlocks, 8);
        uint32_t firstFree = p.totalBlocks - p.availableBlocks;
        L.put(a, k.bpool, "block_size", p.blockSize);
        L.put(a, k.bpool, "available_blocks", p.availableBlocks);
        L.put(a, k.bpool, "total_blocks", p.totalBlocks);
        L.put(a, k.bpool, "pool_start", pool);
        L.put(a, k.bpool, "free_list", p.availableBlocks ? pool + firstFree * p.blockSize : 0);
    }
    for (uint32_t i = 0; i < memoryPools_.size(); ++i) {
        const RimuMemoryPoolSpec &p = memoryPools_[i];
        uint32_t a = objectAddresses_[kObjMemoryPool][i];
        L.put(a, k.mpool, "available_bytes", p.availableBytes);
        L.put(a, k.mpool, "buf_size", p.bufSize);
        L.put(a, k.mpool, "fragments", p.fragments);
        L.put(a, k.mpool, "min_pending_allocation_size", p.minPendingAllocationSize);
        L.put(a, k.mpool, "buf_start", L.ram(p.bufSize, 8));
    }
}

// True when the processor holds the running task's registers (at task level, not in start-up).
bool RimuSystemBuilder::runningTaskIsLive() const {
    return stop_.runningTask >= 0 && stop_.interruptLevel == 0 && stop_.procedure.empty() &&
           stop_.bootSection.empty();
}

// One task: its stack, floating-point area, saved context, and RIMU_TASK members.
void RimuSystemBuilder::layoutTask(BuildState &b, uint32_t i) const {
    const RimuKernelOptions &o = options_;
    Layout &L = b.L;
    KernelTypes &k = b.k;
    const RimuTaskSpec &s = tasks_[i];
    uint32_t a = taskAddresses_[i];
    uint32_t stackSize = alignUp(std::max<uint32_t>(s.stackSize, 512), 8);
    uint32_t stackStart;
    if (s.onSystemStack && !b.systemStackUsed) {
        b.systemStackUsed = true;
        stackStart = b.systemStack;
        stackSize = kSystemStackSize;
    } else {
        stackStart = L.ram(stackSize, 8);
    }
    uint32_t top = stackStart + stackSize;
    bool usesFp = s.fpFrame || stop_.fpTask == static_cast<int32_t>(i);
    bool fullFrame = s.fpFrame || !o.hasExcReturnOffset;
    uint32_t frameWords = fullFrame ? kFullFrameWords : kShortFrameWords;
    // Without rimu_cpu_pendsv_enter the kernel never stacks with an alignment word.
    bool align = s.alignWord && o.hasPendsv;
    uint32_t below = usesFp ? kFpAreaWords * 4 : 0;
    uint32_t sp = alignUp(top - below - std::min(s.stackUsed, stackSize / 2), 8) - 8;
    if (align) {
        sp -= 4; // an odd word: the exception entry inserts one to align the frame
    }
    uint32_t frameTop = align ? sp - 4 : sp;
    uint32_t stackLast = frameTop - frameWords * 4;

    std::vector<uint32_t> &regs = taskRegisters_[i];
    std::vector<bool> &known = taskRegisterKnown_[i];
    for (int r = 0; r <= kRegR12; ++r) {
        regs[static_cast<size_t>(r)] = registerValue(i, r);
        known[static_cast<size_t>(r)] = true;
    }
    const char *switchPoint = nullptr;
    for (const TaskStatusFunction &f : kSwitchPoints) {
        if (f.status == b.status[i]) {
            switchPoint = f.function;
        }
    }
    regs[kRegSp] = sp;
    regs[kRegLr] = b.entries[i] + 0x31;
    regs[kRegPc] = switchPoint ? L.function(switchPoint) + 0x1C : b.entries[i] + 0x24;
    regs[kRegXpsr] = kXpsrThumb | (align ? kXpsrAligned : 0);
    known[kRegSp] = known[kRegLr] = known[kRegPc] = known[kRegXpsr] = true;
    if (usesFp) {
        for (int r = kRegS0; r <= kRegFpscr; ++r) {
            regs[static_cast<size_t>(r)] = registerValue(i, r);
            known[static_cast<size_t>(r)] = true;
        }
        // The FPU owner's registers are in the processor; its stack area is out of date.
        bool stale = stop_.fpTask == static_cast<int32_t>(i);
        for (uint32_t n = 0; n <= 32; ++n) {
            uint32_t v =
                regs[static_cast<size_t>(n < 32 ? kRegS0 + static_cast<int>(n) : kRegFpscr)];
            L.w32(top - 4 * (n + 1), stale ? ~v : v);
        }
    }

    // The live task's context on its stack is an old one: its registers are in the processor.
    bool live = static_cast<int32_t>(i) == stop_.runningTask && runningTaskIsLive();
    uint32_t frame[kFullFrameWords] = {};
    frame[kExcReturnWord] = fullFrame && s.fpFrame ? kExcReturnFp : kExcReturnNoFp;
    for (const FrameSlot &slot : kFrameSlots) {
        uint32_t word = fullFrame ? slot.word : slot.word - kNoFpSkip;
        uint32_t v = regs[static_cast<size_t>(slot.hostReg)];
        frame[word] = live && slot.hostReg != kRegXpsr ? ~v : v;
    }
    if (fullFrame) {
        for (uint32_t n = 0; n < 16; ++n) {
            frame[1 + n] = usesFp ? regs[static_cast<size_t>(kRegS0 + 16 + n)] : 0;
        }
    }
    for (uint32_t w = 0; w < frameWords; ++w) {
        L.w32(stackLast + 4 * w, frame[w]);
    }
    if (live) {
        b.liveSp = sp;
    }

    L.put(a, k.task, "stack_last", stackLast);
    L.put(a, k.task, "run_count", 100 + 37 * i);
    L.put(a, k.task, "status", b.status[i]);
    L.put(a, k.task, "static_priority", s.staticPriority);
    L.put(a, k.task, "active_priority",
          s.activePriority < 0 ? s.staticPriority : static_cast<uint32_t>(s.activePriority));
    L.put(a, k.task, "preempt_threshold",
          s.preemptThreshold < 0 ? s.staticPriority : static_cast<uint32_t>(s.preemptThreshold));
    L.put(a, k.task, "stack_start", stackStart);
    L.put(a, k.task, "stack_size", stackSize);
    L.put(a, k.task, "entry", b.entries[i] | 1);
    L.put(a, k.task, "entry_input", i);
    L.put(a, k.task, "time_slice", s.timeSlice);
    L.put(a, k.task, "remaining_time_slice", s.remainingTimeSlice);
    L.put(a, k.task, "owned_mutex_count", b.ownedCount[i]);
    L.put(a, k.task, "slot", i);
    L.put(a, k.task, "terminated", s.terminated);
    L.putMask(a + Layout::offsetOf(k.task, "mutex_waiters_mask"), b.ownerWaiters[i]);
    L.put(a, k.task, "pending.parent", b.parent[i]);
    L.put(a, k.task, "exit_code", s.exitCode);
    L.w32(b.vSched + 4 * i, a);
}

// The processor's registers and the call stack for where the target is stopped, and the
// running and floating-point task variables.
void RimuSystemBuilder::layoutProcessor(BuildState &b) const {
    Target &t = b.t;
    Layout &L = b.L;
    const int32_t running = stop_.runningTask;
    L.w32(b.vRunning, running >= 0 ? taskAddresses_[static_cast<uint32_t>(running)] : 0);
    if (b.vFpTask) {
        L.w32(b.vFpTask,
              stop_.fpTask >= 0 ? taskAddresses_[static_cast<uint32_t>(stop_.fpTask)] : 0);
    }
    const uint32_t isrContext = 0xEE; // the register pattern of the interrupt handler
    uint32_t msp = b.systemStack + kSystemStackSize - 0x40;
    for (int r = 0; r < kRegCount; ++r) {
        t.writeRegister(r, 0);
    }
    if (stop_.fpTask >= 0) {
        const std::vector<uint32_t> &fr = taskRegisters_[static_cast<uint32_t>(stop_.fpTask)];
        for (int r = kRegS0; r <= kRegFpscr; ++r) {
            t.writeRegister(r, fr[static_cast<size_t>(r)]);
        }
    }
    t.writeRegister(kRegMsp, msp);
    std::vector<StackFrame> frames;
    if (!stop_.procedure.empty() || !stop_.bootSection.empty()) {
        uint32_t pc =
            stop_.bootSection.empty() ? L.function(stop_.procedure) + 0x8 : bootSectionPc(b);
        std::string proc = stop_.procedure;
        SymbolInfo fn;
        uint64_t offset = 0;
        if (proc.empty() && t.symbolFromAddress(pc, &fn, &offset)) {
            proc = fn.name;
        }
        frames.push_back({proc, pc});
        if (!stop_.outerProcedure.empty()) {
            frames.push_back({stop_.outerProcedure, L.function(stop_.outerProcedure) + 0x10});
        }
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegXpsr, kXpsrThumb);
    } else if (runningTaskIsLive()) {
        uint32_t r = static_cast<uint32_t>(running);
        const std::vector<uint32_t> &rr = taskRegisters_[r];
        for (int reg = 0; reg <= kRegXpsr; ++reg) {
            t.writeRegister(reg, rr[static_cast<size_t>(reg)]);
        }
        t.writeRegister(kRegSp, b.liveSp);
        t.writeRegister(kRegPsp, b.liveSp);
        t.writeRegister(kRegControl, stop_.fpTask == running ? 6 : 2); // PSP, FPCA when FP
        frames.push_back({entryName(tasks_[r], r), rr[kRegPc]});
        frames.push_back({"rimu_task_shell", L.function("rimu_task_shell") + 0x10});
        // The running task's special registers are the processor's too.
        for (int reg = kRegMsp; reg <= kRegControl; ++reg) {
            uint64_t v = 0;
            t.readRegister(reg, &v);
            taskRegisters_[r][static_cast<size_t>(reg)] = static_cast<uint32_t>(v);
            taskRegisterKnown_[r][static_cast<size_t>(reg)] = true;
        }
    } else if (stop_.interruptLevel != 0) {
        for (int r = 0; r <= kRegR12; ++r) {
            t.writeRegister(r, registerValue(isrContext, r));
        }
        uint32_t pc = L.function("rimu_cpu_systick_handler") + 0x0C;
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegLr, kExcReturnNoFp);
        t.writeRegister(kRegPc, pc);
        t.writeRegister(kRegXpsr, kXpsrThumb | 15); // exception number 15: SysTick
        frames.push_back({"rimu_cpu_systick_handler", pc});
        if (running >= 0) {
            uint32_t r = static_cast<uint32_t>(running);
            frames.push_back({entryName(tasks_[r], r), taskRegisters_[r][kRegPc]});
            t.writeRegister(kRegPsp, taskRegisters_[r][kRegSp]);
        }
    } else {
        uint32_t pc = L.function("rimu_kernel_idle_loop") + 0x06;
        t.writeRegister(kRegSp, msp);
        t.writeRegister(kRegLr, L.function("rimu_kernel_start") + 0x21);
        t.writeRegister(kRegPc, pc);
        t.writeRegister(kRegXpsr, kXpsrThumb);
        frames.push_back({"rimu_kernel_idle_loop", pc});
        frames.push_back({"rimu_kernel_start", L.function("rimu_kernel_start") + 0x20});
        frames.push_back({"main", L.function("main") + 0x30});
    }
    t.setCallStack(std::move(frames));
}

// A pc inside the stop state's boot section. The reset and boot text sections exist in every
// program; any other section (or a three-underscore spelling) gets its labels here.
uint32_t RimuSystemBuilder::bootSectionPc(BuildState &b) const {
    const std::string &sec = stop_.bootSection;
    const Target::Symbol *begin =
        stop_.bootSectionTripleUnderscore ? nullptr : b.t.findSymbol("__zarnbegin_" + sec);
    if (begin && sec == "boottext") {
        return b.L.function("rimu_boot_copy") + 0x8;
    }
    if (begin) {
        return static_cast<uint32_t>(begin->address) + 0x10;
    }
    std::string prefix = stop_.bootSectionTripleUnderscore ? "___zarn" : "__zarn";
    uint32_t start = kFlashBase + 0x38000;
    b.t.addLabel(prefix + "begin_" + sec, start);
    b.t.addLabel(prefix + "end_" + sec, start + 0x100);
    b.L.function("rimu_boot_" + sec, start);
    return start + 0x10;
}

} // namespace tarnsim
