// The attribute rows of every object type, as data.
#include "kernel_module/kernel_attribute_table.h"

#include "kernel_module/kernel_target.h"

// The object types of each kernel object, both views where there are two.
static constexpr KernelObjectTypeSet kTasks =
    KernelObjectTypeBit(KERNEL_OBJ_TASK) | KernelObjectTypeBit(KERNEL_OBJ_TASK_LISTED);
// Rows name the set, not an id, so both views of a timer are served by the same rows and cannot
// drift apart.
static constexpr KernelObjectTypeSet kTimers =
    KernelObjectTypeBit(KERNEL_OBJ_TIMER) | KernelObjectTypeBit(KERNEL_OBJ_TIMER_LISTED);
static constexpr KernelObjectTypeSet kMutexes =
    KernelObjectTypeBit(KERNEL_OBJ_MUTEX) | KernelObjectTypeBit(KERNEL_OBJ_MUTEX_LISTED);
// From here on each type has one view, so each set holds a single bit.
static constexpr KernelObjectTypeSet kSemaphores = KernelObjectTypeBit(KERNEL_OBJ_SEMAPHORE);
static constexpr KernelObjectTypeSet kQueues = KernelObjectTypeBit(KERNEL_OBJ_QUEUE);
static constexpr KernelObjectTypeSet kEventFlags = KernelObjectTypeBit(KERNEL_OBJ_EVENT_FLAGS);
static constexpr KernelObjectTypeSet kBlockPools = KernelObjectTypeBit(KERNEL_OBJ_BLOCK_POOL);
static constexpr KernelObjectTypeSet kMemoryPools = KernelObjectTypeBit(KERNEL_OBJ_MEMORY_POOL);
// Every id, 0 included: the object id and name are answered for any type.
static constexpr KernelObjectTypeSet kAllTypes = (1u << KERNEL_OBJECT_TYPE_COUNT) - 1;

// Tasks and timers have no waiters of their own; every other type has.
static constexpr KernelObjectTypeSet kWithoutWaiters = kTasks | kTimers;
// Derived rather than listed: with ids 0 to 11 kAllTypes is 0xFFF, and clearing the four task and
// timer bits leaves eight ids, 0 among them. The two sets never overlap, so the order of the two
// rows for attribute 9 does not matter.
static constexpr KernelObjectTypeSet kWithWaiters = kAllTypes & ~kWithoutWaiters;

// Rows: object types, attribute id, how the answer is made, member, second member.
const KernelAttributeRow KernelCommonAttributes[] = {
    {kAllTypes, 0, KERNEL_ATTR_OBJECT_ID},
    {kAllTypes, 1, KERNEL_ATTR_NAME},
    {kWithoutWaiters, 9, KERNEL_ATTR_NOT_APPLICABLE},
    {kWithWaiters, 9, KERNEL_ATTR_WAITER_COUNT},
};
// Other files see the array declared without a bound and cannot take its size, so the count is
// computed here, after the rows, and exported.
const uint32_t KernelCommonAttributeCount =
    sizeof KernelCommonAttributes / sizeof KernelCommonAttributes[0];

// Keep each pair of type and attribute id unique, as only the first match is returned; the same id
// may serve types whose sets share no bit, as 22 does for tasks and mutexes. Members left out of a
// row are null. A timeout row holds a prefix: "wait_timer." leads to "wait_timer.active.next", the
// empty one to "active.next".
const KernelAttributeRow KernelTypeAttributes[] = {
    {kTasks, 2, KERNEL_ATTR_TASK_STATUS, "status"},
    {kTasks, 3, KERNEL_ATTR_PRIORITY, "static_priority"},
    {kTasks, 4, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "active_priority"},
    {kTasks, 5, KERNEL_ATTR_PENDED_ON, "pending.parent"},
    {kTasks, 6, KERNEL_ATTR_DECIMAL, "owned_mutex_count"},
    {kTasks, 7, KERNEL_ATTR_MASK_POPULATION, "mutex_waiters_mask"},
    {kTasks, 8, KERNEL_ATTR_DECIMAL, "stack_size"},
    {kTasks, 10, KERNEL_ATTR_HEX, "stack_start"},
    {kTasks, 11, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "preempt_threshold"},
    {kTasks, 18, KERNEL_ATTR_DECIMAL, "time_slice"},
    {kTasks, 19, KERNEL_ATTR_DECIMAL, "remaining_time_slice"},
    {kTasks, 20, KERNEL_ATTR_EXIT_CODE, "terminated", "exit_code"},
    {kTasks, 21, KERNEL_ATTR_TIMEOUT, "wait_timer."},
    {kTasks, 22, KERNEL_ATTR_LOCAL_STORAGE, nullptr},
    {kTimers, 12, KERNEL_ATTR_TIMEOUT, ""},
    {kTimers, 13, KERNEL_ATTR_ACTIVE_FLAG, "active.next"},
    {kTimers, 14, KERNEL_ATTR_DECIMAL, "alarm_ticks"},
    {kTimers, 15, KERNEL_ATTR_REPEAT_FLAG, "repeat_ticks", "alarm_repeat"},
    {kTimers, 16, KERNEL_ATTR_FUNCTION_NAME, "expiration_function"},
    {kTimers, 17, KERNEL_ATTR_HEX, "expiration_input"},
    {kTimers, 26, KERNEL_ATTR_DECIMAL_OR_EMPTY, "repeat_ticks"},
    {kMutexes, 22, KERNEL_ATTR_OWNER, "owner"},
    {kMutexes, 23, KERNEL_ATTR_DECIMAL, "nesting_count"},
    {kMutexes, 24, KERNEL_ATTR_DECIMAL, "priority_inherit"},
    {kMutexes, 25, KERNEL_ATTR_HIGHEST_WAITER, "inherited_priority"},
    {kSemaphores, 32, KERNEL_ATTR_DECIMAL, "count"},
    {kQueues, 42, KERNEL_ATTR_DECIMAL, "num_msgs"},
    {kQueues, 43, KERNEL_ATTR_QUEUE_CAPACITY, nullptr},
    {kQueues, 44, KERNEL_ATTR_DECIMAL, "msg_size"},
    {kEventFlags, 52, KERNEL_ATTR_HEX, "flags"},
    {kEventFlags, 53, KERNEL_ATTR_HEX, "requested_flags"},
    {kBlockPools, 62, KERNEL_ATTR_DECIMAL, "block_size"},
    {kBlockPools, 63, KERNEL_ATTR_DECIMAL, "available_blocks"},
    {kBlockPools, 64, KERNEL_ATTR_DECIMAL, "total_blocks"},
    {kMemoryPools, 72, KERNEL_ATTR_DECIMAL, "available_bytes"},
    {kMemoryPools, 73, KERNEL_ATTR_DECIMAL, "buf_size"},
    {kMemoryPools, 74, KERNEL_ATTR_DECIMAL, "fragments"},
    {kMemoryPools, 75, KERNEL_ATTR_SMALLEST_PENDING, "min_pending_allocation_size"},
};
const uint32_t KernelTypeAttributeCount =
    sizeof KernelTypeAttributes / sizeof KernelTypeAttributes[0];

// Walks the rows in order and returns a pointer into the constant table, so the result stays valid
// for the whole run and is not to be freed.
static const KernelAttributeRow *KernelAttributeRowFind(const KernelAttributeRow *rows,
                                                        uint32_t count, int32_t objType,
                                                        int32_t attributeId) {
    for (uint32_t i = 0; i < count; i++) {
        // The id alone does not settle a row; the type's bit must be in the set too, or a mutex
        // asking for 22 would get the task's local storage row.
        if (rows[i].attributeId == attributeId &&
            (rows[i].objectTypes & KernelObjectTypeBit(objType)) != 0)
            return &rows[i];
    }
    return nullptr;
}

const KernelAttributeRow *KernelAttributeFind(int32_t objType, int32_t attributeId) {
    // Keeps the shift in KernelObjectTypeBit defined; the search itself does not check the id.
    if (objType < 0 || objType >= KERNEL_OBJECT_TYPE_COUNT)
        return nullptr;
    // Attribute 9 is settled here even for tasks and timers: they match the not-applicable row, so
    // the lookup succeeds and the refusal comes later, from the row's kind.
    const KernelAttributeRow *row = KernelAttributeRowFind(
        KernelCommonAttributes, KernelCommonAttributeCount, objType, attributeId);
    if (row != nullptr)
        return row;
    // Only ids without a common row get this far; null from this search is passed on as an
    // undefined attribute.
    return KernelAttributeRowFind(KernelTypeAttributes, KernelTypeAttributeCount, objType,
                                  attributeId);
}
