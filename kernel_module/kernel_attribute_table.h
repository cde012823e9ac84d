// The attribute table of the rimu module: which attributes each object type answers and how.
#pragma once

#include <cstdint>

// How an attribute's answer is made.
enum KernelAttributeKind : int32_t {
    KERNEL_ATTR_NOT_APPLICABLE,      // answers 1
    KERNEL_ATTR_OBJECT_ID,           // the object address
    KERNEL_ATTR_NAME,                // the object's name at its header
    KERNEL_ATTR_WAITER_COUNT,        // count member, or the population of the mask member
    KERNEL_ATTR_DECIMAL,             // member read straight into the value, "%u" as text
    KERNEL_ATTR_HEX,                 // the same, "0x%x" as text
    KERNEL_ATTR_DECIMAL_OR_EMPTY,    // the same as decimal, a 0 member gives the empty text
    KERNEL_ATTR_TASK_STATUS,         // as TaskStatusGet gives it
    KERNEL_ATTR_PRIORITY,            // member as the host shows priorities
    KERNEL_ATTR_PRIORITY_IF_CHANGED, // second member as a priority when it differs from the first
    KERNEL_ATTR_PENDED_ON,           // header address of the pended-on object, with its name
    KERNEL_ATTR_MASK_POPULATION,     // number of set bits of the member
    KERNEL_ATTR_EXIT_CODE,           // exit code of an exited task
    KERNEL_ATTR_TIMEOUT,             // ticks until the timer with the member prefix expires
    KERNEL_ATTR_LOCAL_STORAGE,       // as TaskLsoGet gives it
    KERNEL_ATTR_ACTIVE_FLAG,         // 1 when the member is non-zero
    KERNEL_ATTR_REPEAT_FLAG,         // repeat_ticks non-zero, or alarm_repeat without it
    KERNEL_ATTR_FUNCTION_NAME,       // symbol name of the function at the member
    KERNEL_ATTR_OWNER,               // the owner task's header address, with its name
    KERNEL_ATTR_HIGHEST_WAITER,      // shown priority of the highest-priority waiter
    KERNEL_ATTR_QUEUE_CAPACITY,      // messages the queue buffer holds
    KERNEL_ATTR_SMALLEST_PENDING,    // smallest pending allocation, when anybody waits
};

// A set of object type ids 0 to 11, one bit per id.
typedef uint32_t KernelObjectTypeSet;

constexpr KernelObjectTypeSet KernelObjectTypeBit(int32_t id) {
    return 1u << id;
}

struct KernelAttributeRow {
    KernelObjectTypeSet objectTypes; // every id the row applies to
    int32_t attributeId;
    KernelAttributeKind kind;
    const char *member = nullptr;  // the member read, or the prefix of a timer's members
    const char *member2 = nullptr; // the second member of two-member answers
};

// Table A: attributes answered alike for every object type.
extern const KernelAttributeRow KernelCommonAttributes[];
extern const uint32_t KernelCommonAttributeCount;
// Table B: attributes per object type.
extern const KernelAttributeRow KernelTypeAttributes[];
extern const uint32_t KernelTypeAttributeCount;

// The row for an object type and attribute, or absent when the attribute is undefined for it.
const KernelAttributeRow *KernelAttributeFind(int32_t objType, int32_t attributeId);
