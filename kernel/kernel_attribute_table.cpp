// The attribute rows of every object type, as data.
#include "kernel/kernel_attribute_table.h"

#include "kernel/kernel_target.h"

static constexpr uint32_t B(int32_t id) {
    return KernelObjectTypeBit(id);
}

static constexpr uint32_t ALL_TYPES = (1u << KERNEL_OBJECT_TYPE_COUNT) - 1;
static constexpr uint32_t TASKS = B(1) | B(9);
static constexpr uint32_t TIMERS = B(2) | B(10);
static constexpr uint32_t MUTEXES = B(3) | B(11);
static constexpr uint32_t SEMAPHORES = B(4);
static constexpr uint32_t QUEUES = B(5);
static constexpr uint32_t EVENT_FLAGS = B(6);
static constexpr uint32_t BLOCK_POOLS = B(7);
static constexpr uint32_t MEMORY_POOLS = B(8);

// Tasks and timers have no waiters of their own.
static constexpr uint32_t NO_WAITERS = TASKS | TIMERS;

const KernelAttributeRow KernelCommonAttributes[] = {
    {ALL_TYPES, 0, KERNEL_ATTR_OBJECT_ID, nullptr, nullptr},
    {ALL_TYPES, 1, KERNEL_ATTR_NAME, nullptr, nullptr},
    {NO_WAITERS, 9, KERNEL_ATTR_NOT_APPLICABLE, nullptr, nullptr},
    {ALL_TYPES & ~NO_WAITERS, 9, KERNEL_ATTR_WAITER_COUNT, nullptr, nullptr},
};
const uint32_t KernelCommonAttributeCount =
    sizeof KernelCommonAttributes / sizeof KernelCommonAttributes[0];

const KernelAttributeRow KernelTypeAttributes[] = {
    {TASKS, 2, KERNEL_ATTR_TASK_STATUS, "status", nullptr},
    {TASKS, 3, KERNEL_ATTR_PRIORITY, "static_priority", nullptr},
    {TASKS, 4, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "active_priority"},
    {TASKS, 5, KERNEL_ATTR_PENDED_ON, "pending.parent", nullptr},
    {TASKS, 6, KERNEL_ATTR_DECIMAL, "owned_mutex_count", nullptr},
    {TASKS, 7, KERNEL_ATTR_MASK_POPULATION, "mutex_waiters_mask", nullptr},
    {TASKS, 8, KERNEL_ATTR_DECIMAL, "stack_size", nullptr},
    {TASKS, 10, KERNEL_ATTR_HEX, "stack_start", nullptr},
    {TASKS, 11, KERNEL_ATTR_PRIORITY_IF_CHANGED, "static_priority", "preempt_threshold"},
    {TASKS, 18, KERNEL_ATTR_DECIMAL, "time_slice", nullptr},
    {TASKS, 19, KERNEL_ATTR_DECIMAL, "remaining_time_slice", nullptr},
    {TASKS, 20, KERNEL_ATTR_EXIT_CODE, "terminated", "exit_code"},
    {TASKS, 21, KERNEL_ATTR_TIMEOUT, "wait_timer.", nullptr},
    {TASKS, 22, KERNEL_ATTR_LOCAL_STORAGE, nullptr, nullptr},
    {TIMERS, 12, KERNEL_ATTR_TIMEOUT, "", nullptr},
    {TIMERS, 13, KERNEL_ATTR_ACTIVE_FLAG, "active.next", nullptr},
    {TIMERS, 14, KERNEL_ATTR_DECIMAL, "alarm_ticks", nullptr},
    {TIMERS, 15, KERNEL_ATTR_REPEAT_FLAG, "repeat_ticks", "alarm_repeat"},
    {TIMERS, 16, KERNEL_ATTR_FUNCTION_NAME, "expiration_function", nullptr},
    {TIMERS, 17, KERNEL_ATTR_HEX, "expiration_input", nullptr},
    {TIMERS, 26, KERNEL_ATTR_DECIMAL_OR_EMPTY, "repeat_ticks", nullptr},
    {MUTEXES, 22, KERNEL_ATTR_OWNER, "owner", nullptr},
    {MUTEXES, 23, KERNEL_ATTR_DECIMAL, "nesting_count", nullptr},
    {MUTEXES, 24, KERNEL_ATTR_DECIMAL, "priority_inherit", nullptr},
    {MUTEXES, 25, KERNEL_ATTR_HIGHEST_WAITER, "inherited_priority", nullptr},
    {SEMAPHORES, 32, KERNEL_ATTR_DECIMAL, "count", nullptr},
    {QUEUES, 42, KERNEL_ATTR_DECIMAL, "num_msgs", nullptr},
    {QUEUES, 43, KERNEL_ATTR_QUEUE_CAPACITY, nullptr, nullptr},
    {QUEUES, 44, KERNEL_ATTR_DECIMAL, "msg_size", nullptr},
    {EVENT_FLAGS, 52, KERNEL_ATTR_HEX, "flags", nullptr},
    {EVENT_FLAGS, 53, KERNEL_ATTR_HEX, "requested_flags", nullptr},
    {BLOCK_POOLS, 62, KERNEL_ATTR_DECIMAL, "block_size", nullptr},
    {BLOCK_POOLS, 63, KERNEL_ATTR_DECIMAL, "available_blocks", nullptr},
    {BLOCK_POOLS, 64, KERNEL_ATTR_DECIMAL, "total_blocks", nullptr},
    {MEMORY_POOLS, 72, KERNEL_ATTR_DECIMAL, "available_bytes", nullptr},
    {MEMORY_POOLS, 73, KERNEL_ATTR_DECIMAL, "buf_size", nullptr},
    {MEMORY_POOLS, 74, KERNEL_ATTR_DECIMAL, "fragments", nullptr},
    {MEMORY_POOLS, 75, KERNEL_ATTR_SMALLEST_PENDING, "min_pending_allocation_size", nullptr},
};
const uint32_t KernelTypeAttributeCount =
    sizeof KernelTypeAttributes / sizeof KernelTypeAttributes[0];

static const KernelAttributeRow *KernelAttributeRowFind(const KernelAttributeRow *rows,
                                                        uint32_t count, int32_t objType,
                                                        int32_t attributeId) {
    for (uint32_t i = 0; i < count; i++) {
        if (rows[i].attributeId == attributeId && (rows[i].objectTypes & B(objType)) != 0)
            return &rows[i];
    }
    return nullptr;
}

const KernelAttributeRow *KernelAttributeFind(int32_t objType, int32_t attributeId) {
    if (objType < 0 || objType >= KERNEL_OBJECT_TYPE_COUNT)
        return nullptr;
    const KernelAttributeRow *row = KernelAttributeRowFind(
        KernelCommonAttributes, KernelCommonAttributeCount, objType, attributeId);
    if (row != nullptr)
        return row;
    return KernelAttributeRowFind(KernelTypeAttributes, KernelTypeAttributeCount, objType,
                                  attributeId);
}
