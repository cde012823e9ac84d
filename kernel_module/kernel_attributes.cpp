// Object attributes: answers the host's columns for the current object of an open list.
#include <bit>
#include <cstring>

#include "kernel_module/kernel_attribute_table.h"
#include "kernel_module/kernel_module.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"
#include "base/gen_holders.h"

// Turns one attribute request for the object under a list cursor into a value of the type the
// caller set in value->type. KernelObjectListAttribute, at the end, checks the cursor, looks up
// the table row and fills a KernelObjectRef; KernelAttributeAnswer then picks a helper by the
// row's kind. The helpers read target members through KernelStraightRead, or through its word
// forms when a result has to be computed, and store computed numbers with KernelNumberStore.
// Status 0 means the value was filled, non-zero that there is no answer; an empty text counts as
// an answer.
static const char KernelPriorityFormatMessage[] = "Error: Unsupported priority data format\n";
static const char KernelTaskMemberFormatMessage[] = "Error: Unsupported task member data format\n";

// What every attribute answer needs: the context, the record, the object and its type.
struct KernelObjectRef {
    OSA_ServiceCntx *ctx;
    KernelTarget *target;
    int32_t objType;
    const char *typeName; // absent for object type id 0
    uint32_t header;      // the object header
    uint32_t address;     // the object: for tasks the task, else the header
};

// Only text can express "nothing to show", so a number request gets status 1 and its value stays
// untouched.
static int32_t KernelEmptyValue(OSA_ServiceCntx *ctx, OSA_Value *value) {
    if (value->type != OSA_VALUE_TEXT)
        return 1;
    value->value.text = OsaStrDup(ctx, "");
    return 0;
}

// Stores a number the module made; other type codes show the message (if any) and give 1.
static int32_t KernelNumberStore(OSA_ServiceCntx *ctx, OSA_Value *value, uint32_t number,
                                 const char *message) {
    switch (value->type) {
    case OSA_VALUE_TEXT:
        value->value.text = KernelTextUnsigned(ctx, number);
        return 0;
    case OSA_VALUE_UINT32:
        value->value.u32 = number;
        return 0;
    case OSA_VALUE_UINT64:
        value->value.u64 = number;
        return 0;
    default:
        if (message != nullptr)
            KernelMessage(ctx, "%s", message);
        return 1;
    }
}

// Leaves the conversion to the caller's value type to KernelMemberRead. The path starts at
// obj.address, which for a task is the task itself and not its header.
static int32_t KernelStraightRead(const KernelObjectRef &obj, const char *member,
                                  KernelMemberFormat format, OSA_Value *value) {
    return KernelMemberRead(obj.ctx, obj.target, obj.address, obj.typeName, member, format, value);
}

// Reads a member as a raw number, whatever type the caller's value has. *word is written only on
// success, so callers start it at 0.
static int32_t KernelWordMemberRead(const KernelObjectRef &obj, const char *member,
                                    uint32_t *word) {
    OSA_Value value{};
    value.type = OSA_VALUE_UINT32;
    int32_t status = KernelStraightRead(obj, member, KERNEL_MEMBER_HEX, &value);
    if (status == 0)
        *word = value.value.u32;
    return status;
}

// Fetches 64 bits as two words, as a wait mask may span both; on failure neither output is
// written.
static int32_t KernelTwoWordMemberRead(const KernelObjectRef &obj, const char *member, uint32_t *w0,
                                       uint32_t *w1) {
    OSA_Value value{};
    value.type = OSA_VALUE_WORDS64;
    int32_t status = KernelStraightRead(obj, member, KERNEL_MEMBER_HEX, &value);
    if (status == 0) {
        *w0 = value.value.words[0];
        *w1 = value.value.words[1];
    }
    return status;
}

// Whether the structure type of the object has the member (evaluated at address 0).
static bool KernelMemberExists(const KernelObjectRef &obj, const char *member) {
    // Taking the member's address needs only the type's layout, not the object, so success of the
    // evaluation is the answer and the address itself is dropped.
    OSA_Value where{};
    return OsaExprEvalFormatted(obj.ctx, &where, OSA_VALUE_UINT32, "&((%s *)%u)->%s", obj.typeName,
                                0u, member) == 0;
}

// The path to the pending data depends on the target's layout, so waiter reads take it from here
// and from KernelPendMaskMember instead of from the table row.
static const char *KernelPendCountMember(const KernelTarget *target) {
    return target->pend_in_union ? "core.u.pending.count" : "core.pending.count";
}

static const char *KernelPendMaskMember(const KernelTarget *target) {
    return target->pend_in_union ? "core.u.pending.mask" : "core.pending.mask";
}

// The static task slot of the first waiter of a wait mask; slot 0 is the most significant bit.
static bool KernelFirstWaiterSlot(const KernelTarget *target, uint32_t w0, uint32_t w1,
                                  uint32_t *slot) {
    // With two words, w1 holds slots 0 to 31 and w0 slots 32 to 63. For example w1 = 0 and w0 =
    // 0x00800000 give 32 + 8 = slot 40; with one word, w0 = 0x20000000 gives slot 2.
    uint32_t leading = 0;
    uint32_t limit = 32;
    if (target->wait_list_words == 2) {
        limit = 64;
        leading = uint32_t(std::countl_zero(w1));
        if (w1 == 0)
            leading += uint32_t(std::countl_zero(w0));
    } else {
        leading = uint32_t(std::countl_zero(w0));
    }
    // countl_zero gives 32 for a zero word, so an empty mask adds up to exactly the limit; *slot
    // is then left alone.
    if (leading == limit)
        return false;
    *slot = leading;
    return true;
}

// Counts the set bits of both words: w0 = 0x5 and w1 = 0x1 give 3. Serves both the waiter count of
// mask targets and the mask attribute of tasks.
static int32_t KernelMaskPopulation(const KernelObjectRef &obj, const char *member,
                                    OSA_Value *value) {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    int32_t status = KernelTwoWordMemberRead(obj, member, &w0, &w1);
    if (status != 0)
        return status;
    uint32_t population = uint32_t(std::popcount(w0) + std::popcount(w1));
    return KernelNumberStore(obj.ctx, value, population, KernelPriorityFormatMessage);
}

// Kept apart from KernelNumberStore because the text form of an address is hexadecimal, not
// decimal.
static int32_t KernelObjectIdAnswer(const KernelObjectRef &obj, OSA_Value *value) {
    switch (value->type) {
    case OSA_VALUE_TEXT:
        value->value.text = KernelTextHex(obj.ctx, obj.address);
        return 0;
    case OSA_VALUE_UINT32:
        value->value.u32 = obj.address;
        return 0;
    case OSA_VALUE_UINT64:
        value->value.u64 = obj.address;
        return 0;
    default:
        return 1;
    }
}

// A target with wait lists keeps a count that can be read directly; with masks the count has to be
// made from the bits.
static int32_t KernelWaiterCount(const KernelObjectRef &obj, OSA_Value *value) {
    if (obj.target->pend_is_list)
        return KernelStraightRead(obj, KernelPendCountMember(obj.target), KERNEL_MEMBER_DECIMAL,
                                  value);
    return KernelMaskPopulation(obj, KernelPendMaskMember(obj.target), value);
}

// Whether anybody waits on the object, by its count or mask member.
static int32_t KernelHasWaiters(const KernelObjectRef &obj, bool *waiting, uint32_t *slot) {
    // This branch never sets *slot, as a count does not tell who waits; users of the slot must
    // check pend_is_list first. If the read fails, count is still 0 and *waiting becomes false.
    if (obj.target->pend_is_list) {
        uint32_t count = 0;
        int32_t status = KernelWordMemberRead(obj, KernelPendCountMember(obj.target), &count);
        *waiting = count != 0;
        return status;
    }
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    int32_t status = KernelTwoWordMemberRead(obj, KernelPendMaskMember(obj.target), &w0, &w1);
    *waiting = status == 0 && KernelFirstWaiterSlot(obj.target, w0, w1, slot);
    return status;
}

// Compares the stored words, and only a differing second member is converted for display: 20 and
// 20 give the empty value, 20 and 25 show the priority made from 25. With equal members a number
// request therefore gets status 1.
static int32_t KernelPriorityIfChanged(const KernelObjectRef &obj, const KernelAttributeRow &row,
                                       OSA_Value *value) {
    uint32_t first = 0;
    uint32_t second = 0;
    int32_t status = KernelWordMemberRead(obj, row.member, &first);
    if (status != 0)
        return status;
    status = KernelWordMemberRead(obj, row.member2, &second);
    if (status != 0)
        return status;
    if (first == second)
        return KernelEmptyValue(obj.ctx, value);
    return KernelPriorityRead(obj.ctx, obj.target, obj.address, obj.typeName, row.member2, value);
}

// "0x%x" of an object header, followed by " (name)" when the object has a name.
static int32_t KernelHeaderWithName(const KernelObjectRef &obj, uint32_t header, OSA_Value *value) {
    OSA_Value name{};
    name.type = OSA_VALUE_TEXT;
    int32_t status = KernelObjectNameRead(obj.ctx, obj.target, header, &name);
    if (status != 0) {
        OsaMemFree(obj.ctx, name.value.text);
        return status;
    }
    // A header at 0x20001000 named "main" gives "0x20001000 (main)". The name must be non-null
    // here, as its first character is read.
    if (name.value.text[0] != '\0')
        value->value.text = gen_asprintf("0x%x (%s)", header, name.value.text);
    else
        value->value.text = KernelTextHex(obj.ctx, header);
    OsaMemFree(obj.ctx, name.value.text);
    return 0;
}

// A member holding an object address, shown as that object's header and name.
static int32_t KernelReferenceAnswer(const KernelObjectRef &obj, const char *member,
                                     uint32_t headerOffset, OSA_Value *value) {
    if (value->type != OSA_VALUE_TEXT)
        return 1;
    uint32_t referenced = 0;
    int32_t status = KernelWordMemberRead(obj, member, &referenced);
    if (status != 0)
        return status;
    // Tested before the offset is added; otherwise a null reference would be shown as an object at
    // the address headerOffset.
    if (referenced == 0)
        return KernelEmptyValue(obj.ctx, value);
    return KernelHeaderWithName(obj, referenced + headerOffset, value);
}

// Goes on only for a task whose status reads as 1; any other status gives the empty value, so a
// leftover exit_code member is not shown for it.
static int32_t KernelExitCode(const KernelObjectRef &obj, const KernelAttributeRow &row,
                              OSA_Value *value) {
    OSA_Value status{};
    status.type = OSA_VALUE_UINT32;
    if (KernelTaskStatusRead(obj.ctx, obj.target, obj.address, &status) != 0)
        return 1;
    if (status.value.u32 != 1)
        return KernelEmptyValue(obj.ctx, value);
    // The terminated member is optional: where the structure lacks it, the check is skipped and
    // exit_code is read at once. Where it exists, a non-zero value means there is no exit code to
    // show.
    if (KernelMemberExists(obj, row.member)) {
        uint32_t terminated = 0;
        int32_t result = KernelWordMemberRead(obj, row.member, &terminated);
        if (result != 0)
            return result;
        if (terminated != 0)
            return KernelEmptyValue(obj.ctx, value);
    }
    return KernelStraightRead(obj, row.member2, KERNEL_MEMBER_HEX, value);
}

// Works for a timer object and for the timer inside a task alike, as the prefix is joined to each
// member name: "wait_timer." gives "wait_timer.remaining_ticks", the empty prefix
// "remaining_ticks".
static int32_t KernelTimeoutAnswer(const KernelObjectRef &obj, const char *prefix,
                                   OSA_Value *value) {
    GenText activeNext(gen_strjoin(prefix, "active.next"));
    GenText remainingTicks(gen_strjoin(prefix, "remaining_ticks"));
    GenText expirationTick(gen_strjoin(prefix, "expiration_tick"));
    uint32_t active = 0;
    uint32_t expiration = 0;
    if (KernelWordMemberRead(obj, activeNext.get(), &active) != 0)
        return 1;
    // A null active.next marks a timer that is not running; text shows nothing, while a number has
    // no empty form and becomes 0.
    if (active == 0) {
        if (value->type == OSA_VALUE_TEXT)
            return KernelEmptyValue(obj.ctx, value);
        return KernelNumberStore(obj.ctx, value, 0, KernelTaskMemberFormatMessage);
    }
    // A structure with remaining_ticks is read directly; only one without it needs the difference
    // to the current tick.
    if (KernelMemberExists(obj, remainingTicks.get()))
        return KernelStraightRead(obj, remainingTicks.get(), KERNEL_MEMBER_DECIMAL, value);
    if (KernelWordMemberRead(obj, activeNext.get(), &active) != 0 ||
        KernelWordMemberRead(obj, expirationTick.get(), &expiration) != 0)
        return 1;
    // The unsigned subtraction stays right across a wrap of the tick counter: expiration 5 and
    // current tick 0xFFFFFFFE give 7.
    uint32_t ticks = active != 0 ? expiration - obj.target->current_tick : expiration;
    return KernelNumberStore(obj.ctx, value, ticks, KernelTaskMemberFormatMessage);
}

// Reduces any non-zero word to 1, so a link such as 0x20000040 in active.next is shown as a flag
// and not as an address.
static int32_t KernelFlagAnswer(const KernelObjectRef &obj, const char *member, OSA_Value *value) {
    uint32_t word = 0;
    if (KernelWordMemberRead(obj, member, &word) != 0)
        return 1;
    return KernelNumberStore(obj.ctx, value, word != 0 ? 1 : 0, KernelTaskMemberFormatMessage);
}

// Which member exists decides the way: repeat_ticks is a tick count and is reduced to 0 or 1, so
// 250 gives 1, while alarm_repeat is passed on as stored.
static int32_t KernelRepeatFlag(const KernelObjectRef &obj, const KernelAttributeRow &row,
                                OSA_Value *value) {
    if (!KernelMemberExists(obj, row.member))
        return KernelStraightRead(obj, row.member2, KERNEL_MEMBER_DECIMAL, value);
    return KernelFlagAnswer(obj, row.member, value);
}

// The symbol type the host uses for functions.
enum { KERNEL_FUNCTION_SYMBOL_TYPE = 6 };

static int32_t KernelFunctionName(const KernelObjectRef &obj, const char *member,
                                  OSA_Value *value) {
    if (value->type != OSA_VALUE_TEXT)
        return 1;
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    int32_t status = KernelTwoWordMemberRead(obj, member, &w0, &w1);
    if (status != 0)
        return status;
    // Starts as null so that the test below can tell a lookup that delivered no name.
    char *name = nullptr;
    status = OSA_Service_SymbolFromAddress(obj.ctx, w0, KERNEL_FUNCTION_SYMBOL_TYPE, &name);
    // A usable name is handed over to the value and must not be freed here. With no name the
    // lookup result is released and the member is shown as hex, so a failed lookup is not an
    // error.
    if (status == 0 && name != nullptr && name[0] != '\0') {
        value->value.text = name;
        return 0;
    }
    OsaMemFree(obj.ctx, name);
    return KernelStraightRead(obj, member, KERNEL_MEMBER_HEX, value);
}

// An answer that only exists while a task waits on the object; slot is the first waiter's.
typedef int32_t (*KernelWaitedAnswer)(const KernelObjectRef &obj, const char *member, uint32_t slot,
                                      OSA_Value *value);

// The empty value while nobody waits on the object, else the answer.
static int32_t KernelAnswerWhileWaited(const KernelObjectRef &obj, const char *member,
                                       KernelWaitedAnswer answer, OSA_Value *value) {
    bool waiting = false;
    uint32_t slot = 0;
    int32_t status = KernelHasWaiters(obj, &waiting, &slot);
    if (status != 0)
        return status;
    // Must come before the call: without waiters the slot does not name a task, and reading its
    // array entry would show an unrelated priority.
    if (!waiting)
        return KernelEmptyValue(obj.ctx, value);
    return answer(obj, member, slot, value);
}

// List targets read the priority from the object's own member and ignore the slot. Mask targets
// have just the slot, so the static task in it is looked up and its priority read.
static int32_t KernelHighestWaiter(const KernelObjectRef &obj, const char *member, uint32_t slot,
                                   OSA_Value *value) {
    if (obj.target->pend_is_list)
        return KernelPriorityRead(obj.ctx, obj.target, obj.address, obj.typeName, member, value);
    OSA_Value stored{};
    int32_t status =
        OsaExprEvalFormatted(obj.ctx, &stored, OSA_VALUE_UINT32,
                             "rimu_kernel_sched_info.static_task_array[%u]->static_priority", slot);
    if (status != 0)
        return status;
    // The stored scale runs opposite to the shown one: with max_priorities 32, a stored 5 is shown
    // as 26.
    uint32_t shown = obj.target->max_priorities - 1 - stored.value.u32;
    return KernelNumberStore(obj.ctx, value, shown, KernelPriorityFormatMessage);
}

// Divides the buffer's length by the message size, which is kept in 4-byte words: a buffer of 256
// bytes with msg_size 4 holds 256 / 16 = 16 messages. The first failing read ends the chain and
// its status is returned.
static int32_t KernelQueueCapacity(const KernelObjectRef &obj, OSA_Value *value) {
    uint32_t end = 0;
    uint32_t start = 0;
    uint32_t messageWords = 0;
    int32_t status = KernelWordMemberRead(obj, "buf_end", &end);
    if (status == 0)
        status = KernelWordMemberRead(obj, "buf_start", &start);
    if (status == 0)
        status = KernelWordMemberRead(obj, "msg_size", &messageWords);
    if (status != 0)
        return status;
    // A size of 0 counts as one word, which also keeps the division below from dividing by zero.
    if (messageWords == 0)
        messageWords = 1;
    // The message size in bytes is taken in 64 bits so that a huge size cannot wrap to 0.
    uint32_t capacity = uint32_t((end - start) / (uint64_t(messageWords) * 4));
    return KernelNumberStore(obj.ctx, value, capacity, nullptr);
}

// The slot goes unused; it is there to fit the KernelWaitedAnswer signature.
static int32_t KernelSmallestPending(const KernelObjectRef &obj, const char *member, uint32_t,
                                     OSA_Value *value) {
    return KernelStraightRead(obj, member, KERNEL_MEMBER_DECIMAL, value);
}

// Lists the kinds that work without a structure type name. A new kind counts as reading members
// unless it is added here, which makes it refuse object type id 0.
static bool KernelAttributeReadsMembers(KernelAttributeKind kind) {
    return kind != KERNEL_ATTR_NOT_APPLICABLE && kind != KERNEL_ATTR_OBJECT_ID &&
           kind != KERNEL_ATTR_NAME;
}

static int32_t KernelAttributeAnswer(const KernelObjectRef &obj, const KernelAttributeRow &row,
                                     OSA_Value *value) {
    // Object type id 0 names no structure type, so it has no members to read.
    if (obj.typeName == nullptr && KernelAttributeReadsMembers(row.kind))
        return 1;
    // There is no default case, so a compiler can warn about a kind that was added to the enum but
    // not here; the return after the switch covers values outside the enum.
    switch (row.kind) {
    case KERNEL_ATTR_NOT_APPLICABLE:
        return 1;
    case KERNEL_ATTR_OBJECT_ID:
        return KernelObjectIdAnswer(obj, value);
    case KERNEL_ATTR_NAME:
        return KernelObjectNameRead(obj.ctx, obj.target, obj.header, value);
    case KERNEL_ATTR_WAITER_COUNT:
        return KernelWaiterCount(obj, value);
    case KERNEL_ATTR_DECIMAL:
        return KernelStraightRead(obj, row.member, KERNEL_MEMBER_DECIMAL, value);
    case KERNEL_ATTR_HEX:
        return KernelStraightRead(obj, row.member, KERNEL_MEMBER_HEX, value);
    case KERNEL_ATTR_DECIMAL_OR_EMPTY:
        return KernelStraightRead(obj, row.member, KERNEL_MEMBER_DECIMAL_OR_EMPTY, value);
    case KERNEL_ATTR_TASK_STATUS:
        return KernelTaskStatusRead(obj.ctx, obj.target, obj.address, value);
    case KERNEL_ATTR_PRIORITY:
        return KernelPriorityRead(obj.ctx, obj.target, obj.address, obj.typeName, row.member,
                                  value);
    case KERNEL_ATTR_PRIORITY_IF_CHANGED:
        return KernelPriorityIfChanged(obj, row, value);
    case KERNEL_ATTR_PENDED_ON:
        // The offset is 0 because pending.parent already holds a header address; an owner is held
        // as a task address and needs task_core_offset added.
        return KernelReferenceAnswer(obj, row.member, 0, value);
    case KERNEL_ATTR_MASK_POPULATION:
        return KernelMaskPopulation(obj, row.member, value);
    case KERNEL_ATTR_EXIT_CODE:
        return KernelExitCode(obj, row, value);
    case KERNEL_ATTR_TIMEOUT:
        return KernelTimeoutAnswer(obj, row.member, value);
    case KERNEL_ATTR_LOCAL_STORAGE:
        KernelTaskLsoRead(obj.ctx, obj.target, obj.address, value);
        return 0;
    case KERNEL_ATTR_ACTIVE_FLAG:
        return KernelFlagAnswer(obj, row.member, value);
    case KERNEL_ATTR_REPEAT_FLAG:
        return KernelRepeatFlag(obj, row, value);
    case KERNEL_ATTR_FUNCTION_NAME:
        return KernelFunctionName(obj, row.member, value);
    case KERNEL_ATTR_OWNER:
        return KernelReferenceAnswer(obj, row.member, obj.target->task_core_offset, value);
    case KERNEL_ATTR_HIGHEST_WAITER:
        return KernelAnswerWhileWaited(obj, row.member, KernelHighestWaiter, value);
    case KERNEL_ATTR_QUEUE_CAPACITY:
        return KernelQueueCapacity(obj, value);
    case KERNEL_ATTR_SMALLEST_PENDING:
        return KernelAnswerWhileWaited(obj, row.member, KernelSmallestPending, value);
    }
    return 1;
}

int32_t KernelObjectListAttribute(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                                  int32_t objType, OSA_ParentObject *, int32_t attributeId,
                                  OSA_Value *value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    // The order matters: the target is checked before it is used and the type before it indexes
    // list_cursor. A cursor of 0 means the list has no current object.
    if (target == nullptr || !KernelObjectTypeValid(objType) || target->list_cursor[objType] == 0)
        return 1;
    const KernelAttributeRow *row = KernelAttributeFind(objType, attributeId);
    // An undefined attribute still answers a text request with a placeholder and status 0, unlike
    // one whose row says not applicable, which gives 1.
    if (row == nullptr) {
        if (value->type != OSA_VALUE_TEXT)
            return 1;
        value->value.text = OsaStrDup(ctx, "(Undefined Attribute)");
        return 0;
    }
    KernelObjectRef obj{};
    obj.ctx = ctx;
    obj.target = target;
    obj.objType = objType;
    obj.typeName = ObjectTypeName[objType];
    obj.header = target->list_cursor[objType];
    // The cursor holds the header, which lies task_core_offset bytes into a task: header
    // 0x20000110 with offset 0x10 gives the task at 0x20000100. Member paths of tasks start from
    // that address.
    obj.address =
        KernelObjectTypeIsTask(objType) ? obj.header - target->task_core_offset : obj.header;
    return KernelAttributeAnswer(obj, *row, value);
}
