// The attribute rows of every object type, as data.
#include "kernel/kernel_attribute_table.h"

#include "kernel/kernel_target.h"

// The object types of each kernel object, both views where there are two.
static constexpr KernelObjectTypeSet TASKS =
    KernelObjectTypeBit(KERNEL_OBJ_TASK) | KernelObjectTypeBit(KERNEL_OBJ_TASK_LISTED);
// The plain and the listed id share one set, so a row given for TIMERS answers both views alike
// and need not be written twice.
static constexpr KernelObjectTypeSet TIMERS =
    KernelObjectTypeBit(KERNEL_OBJ_TIMER) | KernelObjectTypeBit(KERNEL_OBJ_TIMER_LISTED);
static constexpr KernelObjectTypeSet MUTEXES =
    KernelObjectTypeBit(KERNEL_OBJ_MUTEX) | KernelObjectTypeBit(KERNEL_OBJ_MUTEX_LISTED);
// A type with a single view gives a set of one bit, so its rows match that one id only.
static constexpr KernelObjectTypeSet SEMAPHORES = KernelObjectTypeBit(KERNEL_OBJ_SEMAPHORE);
static constexpr KernelObjectTypeSet QUEUES = KernelObjectTypeBit(KERNEL_OBJ_QUEUE);
static constexpr KernelObjectTypeSet EVENT_FLAGS = KernelObjectTypeBit(KERNEL_OBJ_EVENT_FLAGS);
static constexpr KernelObjectTypeSet BLOCK_POOLS = KernelObjectTypeBit(KERNEL_OBJ_BLOCK_POOL);
static constexpr KernelObjectTypeSet MEMORY_POOLS = KernelObjectTypeBit(KERNEL_OBJ_MEMORY_POOL);
// Every id, 0 included: the object id and name are answered for any type.
static constexpr KernelObjectTypeSet ALL_TYPES = (1u << KERNEL_OBJECT_TYPE_COUNT) - 1;

// Tasks and timers have no waiters of their own; every other type has.
static constexpr KernelObjectTypeSet WITHOUT_WAITERS = TASKS | TIMERS;
// Built as the complement within ALL_TYPES, so each valid id, 0 included, is in exactly one of the
// two sets and finds exactly one row for attribute 9. A new type id lands here unless it is added
// to WITHOUT_WAITERS.
static constexpr KernelObjectTypeSet WITH_WAITERS = ALL_TYPES & ~WITHOUT_WAITERS;

// Rows: object types, attribute id, how the answer is made, member, second member.
const KernelAttributeRow KernelCommonAttributes[] = {
    {ALL_TYPES, 0, KERNEL_ATTR_OBJECT_ID},
    {ALL_TYPES, 1, KERNEL_ATTR_NAME},
    {WITHOUT_WAITERS, 9, KERNEL_ATTR_NOT_APPLICABLE},
    {WITH_WAITERS, 9, KERNEL_ATTR_WAITER_COUNT},
};
// sizeof needs the complete array, so the count has to stand after the rows; it then follows added
// or removed rows by itself.
const uint32_t KernelCommonAttributeCount =
    sizeof KernelCommonAttributes / sizeof KernelCommonAttributes[0];

// An attribute id is unique per object type, not across the table: 22 is the local storage of
// tasks and the owner of mutexes, which works because TASKS and MUTEXES share no bit. A second row
// for the same type and id would never be returned.
const KernelAttributeRow KernelTypeAttributes[] = {
    {TASKS, 2, KERNEL_ATTR_TASK_STATUS, "status"},
    {TASKS, 3, KERNEL_ATTR_PRIORITY, "static_priority"},
    {TASKS, 4, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "active_priority"},
    {TASKS, 5, KERNEL_ATTR_PENDED_ON, "pending.parent"},
    {TASKS, 6, KERNEL_ATTR_DECIMAL, "owned_mutex_count"},
    {TASKS, 7, KERNEL_ATTR_MASK_POPULATION, "mutex_waiters_mask"},
    {TASKS, 8, KERNEL_ATTR_DECIMAL, "stack_size"},
    {TASKS, 10, KERNEL_ATTR_HEX, "stack_start"},
    {TASKS, 11, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "preempt_threshold"},
    {TASKS, 18, KERNEL_ATTR_DECIMAL, "time_slice"},
    {TASKS, 19, KERNEL_ATTR_DECIMAL, "remaining_time_slice"},
    {TASKS, 20, KERNEL_ATTR_EXIT_CODE, "terminated", "exit_code"},
    {TASKS, 21, KERNEL_ATTR_TIMEOUT, "wait_timer."},
    {TASKS, 22, KERNEL_ATTR_LOCAL_STORAGE, nullptr},
    {TIMERS, 12, KERNEL_ATTR_TIMEOUT, ""},
    {TIMERS, 13, KERNEL_ATTR_ACTIVE_FLAG, "active.next"},
    {TIMERS, 14, KERNEL_ATTR_DECIMAL, "alarm_ticks"},
    {TIMERS, 15, KERNEL_ATTR_REPEAT_FLAG, "repeat_ticks", "alarm_repeat"},
    {TIMERS, 16, KERNEL_ATTR_FUNCTION_NAME, "expiration_function"},
    {TIMERS, 17, KERNEL_ATTR_HEX, "expiration_input"},
    {TIMERS, 26, KERNEL_ATTR_DECIMAL_OR_EMPTY, "repeat_ticks"},
    {MUTEXES, 22, KERNEL_ATTR_OWNER, "owner"},
    {MUTEXES, 23, KERNEL_ATTR_DECIMAL, "nesting_count"},
    {MUTEXES, 24, KERNEL_ATTR_DECIMAL, "priority_inherit"},
    {MUTEXES, 25, KERNEL_ATTR_HIGHEST_WAITER, "inherited_priority"},
    {SEMAPHORES, 32, KERNEL_ATTR_DECIMAL, "count"},
    {QUEUES, 42, KERNEL_ATTR_DECIMAL, "num_msgs"},
    {QUEUES, 43, KERNEL_ATTR_QUEUE_CAPACITY, nullptr},
    {QUEUES, 44, KERNEL_ATTR_DECIMAL, "msg_size"},
    {EVENT_FLAGS, 52, KERNEL_ATTR_HEX, "flags"},
    {EVENT_FLAGS, 53, KERNEL_ATTR_HEX, "requested_flags"},
    {BLOCK_POOLS, 62, KERNEL_ATTR_DECIMAL, "block_size"},
    {BLOCK_POOLS, 63, KERNEL_ATTR_DECIMAL, "available_blocks"},
    {BLOCK_POOLS, 64, KERNEL_ATTR_DECIMAL, "total_blocks"},
    {MEMORY_POOLS, 72, KERNEL_ATTR_DECIMAL, "available_bytes"},
    {MEMORY_POOLS, 73, KERNEL_ATTR_DECIMAL, "buf_size"},
    {MEMORY_POOLS, 74, KERNEL_ATTR_DECIMAL, "fragments"},
    {MEMORY_POOLS, 75, KERNEL_ATTR_SMALLEST_PENDING, "min_pending_allocation_size"},
};
const uint32_t KernelTypeAttributeCount =
    sizeof KernelTypeAttributes / sizeof KernelTypeAttributes[0];

// Linear search that gives the first matching row. objType must already be in range, since it
// becomes a shift count.
static const KernelAttributeRow *KernelAttributeRowFind(const KernelAttributeRow *rows,
                                                        uint32_t count, int32_t objType,
                                                        int32_t attributeId) {
    for (uint32_t i = 0; i < count; i++) {
        // Both tests are needed: for a mutex and attribute 22 the task row has the right id but
        // lacks the mutex bit, so the search goes on to the owner row.
        if (rows[i].attributeId == attributeId &&
            (rows[i].objectTypes & KernelObjectTypeBit(objType)) != 0)
            return &rows[i];
    }
    return nullptr;
}

const KernelAttributeRow *KernelAttributeFind(int32_t objType, int32_t attributeId) {
    // Checked before any search because shifting by a negative id, or by 32 or more, is undefined.
    if (objType < 0 || objType >= KERNEL_OBJECT_TYPE_COUNT)
        return nullptr;
    // The common rows go first and cover ids 0, 1 and 9 for every valid type, so a type row with
    // one of these ids would never be reached.
    const KernelAttributeRow *row = KernelAttributeRowFind(
        KernelCommonAttributes, KernelCommonAttributeCount, objType, attributeId);
    if (row != nullptr)
        return row;
    // A miss here is the final answer: null says that the attribute is not defined for this type.
    return KernelAttributeRowFind(KernelTypeAttributes, KernelTypeAttributeCount, objType,
                                  attributeId);
}
