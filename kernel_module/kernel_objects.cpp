// Kernel objects: the object type tables, the object-list walk and the member readers.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/host_services/osa_services.h"

// Ids 9 to 11 are second views of the task, timer and mutex lists.
const uint32_t ObjectTypeListIndex[KERNEL_OBJECT_TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3};

const char *const ObjectTypeName[KERNEL_OBJECT_TYPE_COUNT] = {
    nullptr,       "RIMU_TASK",  "RIMU_TIMER", "RIMU_MUTEX", "RIMU_SEM",   "RIMU_QUEUE",
    "RIMU_EFLAGS", "RIMU_BPOOL", "RIMU_MPOOL", "RIMU_TASK",  "RIMU_TIMER", "RIMU_MUTEX",
};

bool KernelObjectTypeValid(int32_t objType) {
    return objType >= 0 && objType < KERNEL_OBJECT_TYPE_COUNT;
}

bool KernelObjectTypeIsTask(int32_t objType) {
    return objType == KERNEL_OBJ_TASK || objType == KERNEL_OBJ_TASK_LISTED;
}

int32_t KernelObjectListInit(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                             int32_t objType, OSA_ParentObject *) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr || !KernelObjectTypeValid(objType))
        return 1;
    OSA_Value head{};
    int32_t status = OsaExprEvalFormatted(
        ctx, &head, OSA_VALUE_UINT32, "&rimu_kernel_object_list[%u]", ObjectTypeListIndex[objType]);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to access kernel object list.  OSA requires\n"
                           "       the kernel to be built with RIMU_DEBUG_OBJECTS.\n");
        return status;
    }
    uint32_t first = 0;
    status = KernelWordRead(ctx, head.value.u32, &first);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read kernel object list\n");
        return status;
    }
    target->list_head[objType] = first;
    target->list_cursor[objType] = first;
    return first == 0 ? 1 : 0;
}

int32_t KernelObjectListNext(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                             int32_t objType, OSA_ParentObject *) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr || !KernelObjectTypeValid(objType))
        return 1;
    if (target->list_cursor[objType] == 0)
        return 2;
    OSA_Value next{};
    int32_t status = KernelVarRead(ctx, &next, 4, "kernel object list member",
                                   "&((struct RIMU_OBJECT_STRUCT *)%u)->created.next",
                                   target->list_cursor[objType]);
    if (status != 0)
        return status;
    target->list_cursor[objType] = next.value.u32;
    if (next.value.u32 == target->list_head[objType]) {
        target->list_head[objType] = 0;
        target->list_cursor[objType] = 0;
        return 2;
    }
    return 0;
}

int32_t KernelObjectListCleanup(OSA_ServiceCntx *, OSA_KernelInfo *, void *kernelData,
                                int32_t objType, OSA_ParentObject *) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr || !KernelObjectTypeValid(objType))
        return 1;
    target->list_head[objType] = 0;
    target->list_cursor[objType] = 0;
    return 0;
}

// A member of the 8-byte read buffer can hold at most this many bytes.
enum { KERNEL_MEMBER_BUFFER_SIZE = 8 };

// Where the member of the object at address lies and its size: asked of the host, or with the
// host's stop cache taken from the first object of the type this stop.
static int32_t KernelMemberPlace(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t address,
                                 const char *typeName, const char *member, uint32_t *where,
                                 uint32_t *bytes) {
    const KernelMemberEntry *known =
        ctx->stopCache && target != nullptr
            ? KernelMemberCacheFind(target->member_cache, typeName, member)
            : nullptr;
    if (known != nullptr) {
        *where = address + known->offset;
        *bytes = known->size;
        return 0;
    }
    OSA_Value place{};
    int32_t status = OsaExprEvalFormatted(ctx, &place, OSA_VALUE_UINT32, "&((%s *)%u)->%s",
                                          typeName, address, member);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to parse kernel object member\n");
        return status;
    }
    OSA_Value size{};
    status = OsaExprEvalFormatted(ctx, &size, OSA_VALUE_UINT32, "sizeof(((%s *)%u)->%s)", typeName,
                                  address, member);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to parse kernel object size\n");
        return status;
    }
    *where = place.value.u32;
    *bytes = size.value.u32;
    if (ctx->stopCache && target != nullptr)
        KernelMemberCacheStore(ctx, &target->member_cache, typeName, member, *where - address,
                               *bytes);
    return 0;
}

int32_t KernelMemberRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t address,
                         const char *typeName, const char *member, KernelMemberFormat format,
                         OSA_Value *value) {
    uint32_t whereAddress = 0;
    uint32_t bytes = 0;
    int32_t status =
        KernelMemberPlace(ctx, target, address, typeName, member, &whereAddress, &bytes);
    if (status != 0)
        return status;
    const uint32_t memberSize = bytes;
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)
        KernelMessage(ctx, "Error: Unsupported object member size\n");
    // A larger member is read only as far as its first eight bytes.
    if (bytes > KERNEL_MEMBER_BUFFER_SIZE)
        bytes = KERNEL_MEMBER_BUFFER_SIZE;
    uint8_t buffer[KERNEL_MEMBER_BUFFER_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t units = bytes < 4 ? 1 : bytes / 4;
    uint64_t unitSize = bytes < 4 ? bytes : 4;
    status =
        OSA_Service_MemoryRead(ctx, KERNEL_MEMORY_SPACE, whereAddress, units, unitSize, buffer, 0);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read kernel object name address\n");
        return status;
    }
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    std::memcpy(&w0, buffer, 4);
    std::memcpy(&w1, buffer + 4, 4);
    bool extend = format == KERNEL_MEMBER_ADDRESS &&
                  ctx->signExtendAddressFrom4BytesTo8Bytes != 0 && memberSize == 4 && w1 == 0 &&
                  (w0 & 0x80000000u) != 0;
    switch (value->type) {
    case OSA_VALUE_TEXT:
        if (format == KERNEL_MEMBER_DECIMAL_OR_EMPTY && w0 == 0)
            value->value.text = OsaStrDup(ctx, "");
        else if (format == KERNEL_MEMBER_DECIMAL || format == KERNEL_MEMBER_DECIMAL_OR_EMPTY)
            value->value.text = KernelTextUnsigned(ctx, w0);
        else
            value->value.text = KernelTextHex(ctx, w0);
        break;
    case OSA_VALUE_UINT32:
        value->value.u32 = w0;
        break;
    case OSA_VALUE_UINT64:
        value->value.u64 = (uint64_t(extend ? 0xffffffffu : w1) << 32) | w0;
        break;
    case OSA_VALUE_WORDS64:
        value->value.words[0] = w0;
        value->value.words[1] = extend ? 0xffffffffu : w1;
        break;
    default:
        KernelMessage(ctx, "Error: Unsupported object member data format\n");
        return 1;
    }
    return 0;
}

int32_t KernelObjectNameRead(OSA_ServiceCntx *ctx, KernelTarget *, uint32_t header,
                             OSA_Value *value) {
    if (value->type != OSA_VALUE_TEXT)
        return 1;
    OSA_Value name{};
    int32_t status = KernelVarRead(ctx, &name, 4, "kernel object name",
                                   "&((struct RIMU_OBJECT_STRUCT *)%u)->name", header);
    if (status != 0)
        return status;
    char *text = name.value.u32 == 0
                     ? OsaStrDup(ctx, "")
                     : OsaTargetStringRead(ctx, KERNEL_MEMORY_SPACE, name.value.u32, 127);
    if (text == nullptr)
        return 1;
    value->value.text = text;
    return 0;
}

int32_t KernelPriorityRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t address,
                           const char *typeName, const char *member, OSA_Value *value) {
    OSA_Value stored{};
    stored.type = OSA_VALUE_UINT64;
    int32_t status =
        KernelMemberRead(ctx, target, address, typeName, member, KERNEL_MEMBER_DECIMAL, &stored);
    if (status != 0)
        return status;
    uint64_t shown = uint64_t(uint32_t(target->max_priorities - 1)) - stored.value.u64;
    switch (value->type) {
    case OSA_VALUE_TEXT:
        value->value.text = KernelTextUnsigned(ctx, uint32_t(shown));
        break;
    case OSA_VALUE_UINT32:
        value->value.u32 = uint32_t(shown);
        break;
    case OSA_VALUE_UINT64:
        value->value.u64 = shown;
        break;
    default:
        KernelMessage(ctx, "Error: Unsupported priority data format\n");
        return 1;
    }
    return 0;
}
