// The rimu kernel's C types as one kernel build declares them.
#include "tarnsim/model/rimu_builder_layout.h"

namespace rimuhost {
namespace rimu_layout {

// Registers each kernel struct in the type table and leaves handles to them in L.k, which the
// layout code uses to find member offsets by name. The build options decide the shapes: how wide a
// wait list is, whether waiters are a list or a mask, and which optional or renamed members exist.
// The order of the steps matters, because a struct embedded by value is finished before its
// container takes it in, while a struct that is only pointed to need only have been created. Code
// such as layoutTask looks members up by these exact strings, so renaming one here means renaming
// it there too.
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
    // The size comes from the options, and a whole number of words selects the word array: 16
    // bytes become word[4], while 6 bytes would become byte[6].
    uint32_t bytes = waitListSize(o);
    if (bytes % 4 == 0) {
        ty.addMember(wait, "word", ty.arrayOf(k.u32, bytes / 4));
    } else {
        // Dividing an odd size by 4 would drop the remainder, so the bytes are declared one by one
        // to keep the full size.
        ty.addMember(wait, "byte", ty.arrayOf(k.byte, bytes));
    }
    ty.finish(wait);
    k.waitList = wait;

    // The task struct is only created here and gets its members much further down. The object
    // header and pend list need a pointer to it, while the task itself embeds the header, so
    // neither could be completed first without this split.
    CType *taskStruct = ty.aggregate("RIMU_TASK_STRUCT", false);
    k.task = taskStruct;
    k.taskT = ty.typedefName("RIMU_TASK", taskStruct);
    k.taskPtr = ty.pointerTo(k.taskT);
    // Created early for the same reason: the created link points to objects and is itself a member
    // of the object.
    k.object = ty.aggregate("RIMU_OBJECT_STRUCT", false);
    k.objectPtr = ty.pointerTo(k.object);

    k.createdLink = ty.aggregate("RIMU_CREATED_LINK", false);
    ty.addMember(k.createdLink, "next", k.objectPtr);
    ty.addMember(k.createdLink, "prev", k.objectPtr);
    ty.finish(k.createdLink);

    CType *pending;
    // Just one of pendList and pendMask is set in this function, so code that uses either handle
    // has to test pendAsList first.
    if (o.pendAsList) {
        k.pendList = ty.aggregate("RIMU_PEND_LIST", false);
        ty.addMember(k.pendList, "head", k.taskPtr);
        ty.addMember(k.pendList, "count", k.u32);
        ty.finish(k.pendList);
        pending = k.pendList;
    } else {
        k.pendMask = ty.aggregate("RIMU_PEND_MASK", false);
        // The mask embeds the wait list type, so it widens with the number of task bits: a 64-task
        // build needs two words here.
        ty.addMember(k.pendMask, "mask", wait);
        ty.finish(k.pendMask);
        pending = k.pendMask;
    }

    ty.addMember(k.object, "name", k.charPtr);
    ty.addMember(k.object, "created", k.createdLink);
    ty.addMember(k.object, "type", k.byte);
    ty.addMember(k.object, "flags", k.byte);
    // The union adds a level to the member path: the waiters are at u.pending with it and at
    // pending without it.
    if (o.pendInUnion) {
        k.pendUnion = ty.aggregate("RIMU_OBJECT_UNION", true);
        ty.addMember(k.pendUnion, "pending", pending);
        // Two words fix the least size of the union at 8 bytes. A one-word mask inside it
        // therefore makes the header 4 bytes longer than the plain form, which moves whatever
        // follows core in the task and the other objects.
        ty.addMember(k.pendUnion, "isr_data", ty.arrayOf(k.u32, 2));
        ty.finish(k.pendUnion);
        ty.addMember(k.object, "u", k.pendUnion);
    } else {
        ty.addMember(k.object, "pending", pending);
    }
    // The header must be complete by this point, since the structs below embed it by value and
    // need its size.
    ty.finish(k.object);
    ty.typedefName("RIMU_OBJECT", k.object);

    k.timerLink = ty.aggregate("RIMU_TIMER_LINK", false);
    ty.addMember(k.timerLink, "next", ty.pointerTo(k.timerLink));
    ty.addMember(k.timerLink, "prev", ty.pointerTo(k.timerLink));
    ty.finish(k.timerLink);

    k.timerNode = ty.aggregate("RIMU_TIMER_NODE", false);
    ty.addMember(k.timerNode, "active", k.timerLink);
    // Only the name changes with the option; type and position stay the same. The timer struct
    // below makes the same choice, so the two have to agree.
    ty.addMember(k.timerNode, o.timerRemainingTicks ? "remaining_ticks" : "expiration_tick", k.u32);
    ty.finish(k.timerNode);

    k.pendNode = ty.aggregate("RIMU_PEND_NODE", false);
    ty.addMember(k.pendNode, "next", k.taskPtr);
    ty.addMember(k.pendNode, "prev", k.taskPtr);
    // layoutTask fills this in through the path pending.parent to tie a waiting task to its
    // object.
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
    // The 16-bit count, the slot byte and the terminated byte fill one word. Under C alignment
    // rules, leaving out terminated gives a padding byte, so a word-based mask after it keeps its
    // offset.
    ty.addMember(taskStruct, "owned_mutex_count", k.u16);
    ty.addMember(taskStruct, "slot", k.byte);
    if (o.hasTerminated) {
        ty.addMember(taskStruct, "terminated", k.byte);
    }
    // This is embedded by value and may span several words, so layoutTask takes its offset and
    // writes it with putMask rather than as a single number.
    ty.addMember(taskStruct, "mutex_waiters_mask", wait);
    ty.addMember(taskStruct, "pending", k.pendNode);
    ty.addMember(taskStruct, "wait_timer", k.timerNode);
    ty.addMember(taskStruct, "exit_code", k.u32);
    ty.finish(taskStruct);

    k.timer = ty.aggregate("RIMU_TIMER_STRUCT", false);
    ty.addMember(k.timer, "core", k.object);
    // The link sits directly in the timer, whereas a task reaches the same link through
    // wait_timer.active.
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
    // Without the header the struct starts at available_bytes and has no name, type or waiters of
    // its own, which is why addDemoSystem lets no task wait on a pool in that build.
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
    // There is one pointer per possible task, used or not. layoutTask writes task i at vSched + 4
    // * i without asking for a member offset, so the array has to stay first.
    ty.addMember(k.schedInfo, "static_task_array", ty.arrayOf(k.taskPtr, o.maxTasks));
    ty.addMember(k.schedInfo, "ready_mask", wait);
    ty.addMember(k.schedInfo, "task_count", k.u32);
    ty.finish(k.schedInfo);
}

} // namespace rimu_layout
} // namespace rimuhost
