// Task answers: name, status, the current task and the local-storage offset.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

// Texts of the task statuses 0 to 9; status 0 of the running task reads "Running".
static const char *const KernelTaskStatusTexts[] = {
    "Ready",
    "Exited",
    "Halted",
    "Pended (sleep)",
    "Pended (queue)",
    "Pended (semaphore)",
    "Pended (event flags)",
    "Pended (block pool)",
    "Pended (mutex)",
    "Pended (malloc pool)",
};
static const char KernelTaskRunningText[] = "Running";
static const char KernelTaskUnknownText[] = "Unknown";

static const char *KernelTaskStatusText(const KernelTarget *target, uint64_t task,
                                        uint32_t status) {
    if (status == 0 && task == target->running_task)
        return KernelTaskRunningText;
    if (status < sizeof KernelTaskStatusTexts / sizeof KernelTaskStatusTexts[0])
        return KernelTaskStatusTexts[status];
    return KernelTaskUnknownText;
}

int32_t KernelTaskNameGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData, uint64_t taskId,
                          OSA_Value *value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    return KernelObjectNameRead(ctx, target, uint32_t(taskId + target->task_core_offset), value);
}

int32_t KernelTaskStatusRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task,
                             OSA_Value *value) {
    OSA_Value status{};
    status.type = OSA_VALUE_UINT32;
    int32_t result = KernelMemberRead(ctx, target, uint32_t(task), "RIMU_TASK", "status",
                                      KERNEL_MEMBER_HEX, &status);
    if (result != 0)
        return result;
    switch (value->type) {
    case OSA_VALUE_TEXT:
        value->value.text = OsaStrDup(ctx, KernelTaskStatusText(target, task, status.value.u32));
        break;
    case OSA_VALUE_UINT32:
        value->value.u32 = status.value.u32;
        break;
    case OSA_VALUE_UINT64:
        value->value.u64 = status.value.u32;
        break;
    default:
        KernelMessage(ctx, "Error: Unsupported task status data format\n");
        return 1;
    }
    return 0;
}

int32_t KernelTaskStatusGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                            uint64_t taskId, OSA_Value *value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    return KernelTaskStatusRead(ctx, target, taskId, value);
}

int32_t KernelCurrentTaskGet(OSA_ServiceCntx *, OSA_KernelInfo *, void *kernelData, uint64_t,
                             uint64_t *taskId) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    *taskId = target->running_task;
    return 0;
}

// The offset of a task's thread-local data from the linker's image; 0 when it cannot tell.
static uint64_t KernelTaskLsoCompute(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task) {
    OSA_Value stackStart{};
    stackStart.type = OSA_VALUE_UINT64;
    if (KernelMemberRead(ctx, target, uint32_t(task), "RIMU_TASK", "stack_start",
                         KERNEL_MEMBER_ADDRESS, &stackStart) != 0)
        return 0;
    OSA_Value stackSize{};
    stackSize.type = OSA_VALUE_UINT64;
    if (KernelMemberRead(ctx, target, uint32_t(task), "RIMU_TASK", "stack_size", KERNEL_MEMBER_HEX,
                         &stackSize) != 0)
        return 0;
    uint64_t start = stackStart.value.u64;
    uint64_t end = start + stackSize.value.u64;
    uint64_t offset = end - target->tls_rw_start;
    if (start >= target->stack_section_begin && end <= target->stack_section_end) {
        // The task at stored static priority 0 runs on the linker's stack section and uses
        // the thread-local data image itself.
        OSA_Value priority{};
        priority.type = OSA_VALUE_UINT64;
        if (KernelPriorityRead(ctx, target, uint32_t(task), "RIMU_TASK", "static_priority",
                               &priority) == 0 &&
            priority.value.u64 == uint64_t(uint32_t(target->max_priorities - 1)))
            offset = 0;
    }
    LsoCacheStore(ctx, &target->lso_cache, task, offset);
    return offset;
}

void KernelTaskLsoRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task,
                       OSA_Value *value) {
    uint64_t offset = 0;
    if (target->tls_rw_start != 0 && !LsoCacheFind(target->lso_cache, task, &offset))
        offset = KernelTaskLsoCompute(ctx, target, task);
    if (value->type != OSA_VALUE_TEXT) {
        OsaValueSetInteger(value, int64_t(offset));
        return;
    }
    if (int64_t(offset) < (int64_t(1) << 32))
        value->value.text = gen_asprintf("0x%x", uint32_t(offset));
    else
        value->value.text = gen_asprintf("0x%I64x", offset);
}

int32_t KernelTaskLsoGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData, uint64_t taskId,
                         uint64_t, OSA_Value *value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    KernelTaskLsoRead(ctx, target, taskId, value);
    return 0;
}
