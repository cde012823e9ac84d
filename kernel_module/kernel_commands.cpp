// The module's command "get_task_table" and the object types it shows in the host's windows.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/host_services/osa_services.h"
#include "simple_json/json.h"

static int32_t KernelTaskTableGet(OSA_ServiceCntx *ctx, KernelTarget *target) {
    JsonValue *table = json_new_array();
    uint32_t slots = target->wait_list_words * 32;
    for (uint32_t i = 0; i < slots; i++) {
        OSA_Value task{};
        int32_t status = OsaExprEvalFormatted(ctx, &task, OSA_VALUE_UINT32,
                                              "rimu_kernel_sched_info.static_task_array[%u]", i);
        if (status != 0) {
            json_free(table);
            return status;
        }
        JsonValue *entry = json_new_integer(int64_t(uint64_t(task.value.u32)));
        if (!json_array_append(table, entry)) {
            json_free(entry);
            json_free(table);
            return 1;
        }
    }
    if (ctx->currentResponse == nullptr ||
        !json_object_add(ctx->currentResponse, "task_table", table)) {
        json_free(table);
        return 1;
    }
    return 0;
}

int32_t KernelOsaCmdExecute(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                            const char *command) {
    if (command == nullptr || std::strcmp(command, "get_task_table") != 0)
        return 0;
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    return KernelTaskTableGet(ctx, target);
}

// With list-based pend lists the second views replace the first ones under these names.
struct KernelSecondView {
    int32_t firstView;
    int32_t secondView;
    const char *name;
};
static const KernelSecondView KernelSecondViews[] = {
    {KERNEL_OBJ_TASK, KERNEL_OBJ_TASK_LISTED, "Task"},
    {KERNEL_OBJ_TIMER, KERNEL_OBJ_TIMER_LISTED, "Timer"},
    {KERNEL_OBJ_MUTEX, KERNEL_OBJ_MUTEX_LISTED, "Mutex"},
};

int32_t KernelGuiObjectCheck(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                             const OSA_GuiObjectType *in, OSA_GuiObjectType *out) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    int32_t id = in->objTypeId;
    if (!target->mpool_has_core && id == KERNEL_OBJ_MEMORY_POOL)
        out->visible = 0;
    for (const KernelSecondView &view : KernelSecondViews) {
        if (target->pend_is_list && id == view.firstView)
            out->visible = 0;
        if (target->pend_is_list && id == view.secondView)
            out->objTypeName = OsaStrDup(ctx, view.name);
        if (!target->pend_is_list && id == view.secondView)
            out->visible = 0;
    }
    return 0;
}
