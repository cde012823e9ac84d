// Registers the rimu kernel module's slots in the OS operations table, and its trivial slots.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_registry/osa_ops.h"

// The interface version the module acknowledges to the host.
enum { KERNEL_INTERFACE_VERSION = 2 };

void OsaModuleRegister(int, char **) {
    std::memset(&OSA_ClientOpsTable, 0, sizeof OSA_ClientOpsTable);
    OSA_ClientOps &ops = OSA_ClientOpsTable;
    ops.OsaInit = KernelOsaInit;
    ops.OsaCleanup = KernelOsaCleanup;
    ops.TargetInit = KernelTargetInit;
    ops.TargetCleanup = KernelTargetCleanup;
    ops.ObjectListInit = KernelObjectListInit;
    ops.ObjectListCleanup = KernelObjectListCleanup;
    ops.ObjectListNext = KernelObjectListNext;
    ops.ObjectListAttribute = KernelObjectListAttribute;
    ops.TaskRegisterRead = KernelTaskRegisterRead;
    ops.TaskRegisterWrite = KernelTaskRegisterWrite;
    ops.TaskNameGet = KernelTaskNameGet;
    ops.TaskStatusGet = KernelTaskStatusGet;
    ops.CurrentTaskGet = KernelCurrentTaskGet;
    ops.TaskLsoGet = KernelTaskLsoGet;
    ops.Poll = KernelPoll;
    ops.TargetNotify = KernelTargetNotify;
    ops.OsaCmd_Execute = KernelOsaCmdExecute;
    ops.GuiObjectCheck = KernelGuiObjectCheck;
}

int32_t KernelOsaInit(OSA_ServiceCntx *, OSA_KernelInfo *info) {
    info->version = KERNEL_INTERFACE_VERSION;
    return 0;
}

// A host may detach without TargetCleanup. The context then frees kernelData as one block, so
// the record's own blocks (register map, local-storage cache) are released here first.
int32_t KernelOsaCleanup(OSA_ServiceCntx *ctx, OSA_KernelInfo *info) {
    KernelTargetCleanup(ctx, info, &ctx->kernelData);
    return 0;
}

int32_t KernelPoll(OSA_ServiceCntx *, OSA_KernelInfo *, void *) {
    return 0;
}
