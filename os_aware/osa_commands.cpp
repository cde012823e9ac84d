// The command registry, the exported initialisation and the OsaInit and Exit handlers.
#include "os_aware/osa_commands.h"

#include "os_aware/event_log.h"
#include "os_aware/jr_service.h"
#include "os_aware/osa_context.h"
#include "os_aware/osa_handlers.h"
#include "os_aware/osa_ops.h"
#include "shared/gen.h"

// Registers the plugin's commands and handles the two that start and end a session. The method
// list is expanded at compile time into a table sorted by row, which initialisation walks to bind
// each handler and which OsaInit walks again to list the supported commands. Initialisation has to
// run before requests can reach these handlers. OsaInit creates the context that later requests
// name, while Exit only raises a flag for the request loop.
bool PluginExitRequested = false;
int32_t PluginExitCode = 0;

// Rows 18, 19 and 23 to 26 call slots out of row order: the row order is what the host
// sees in OsaInit's list, the slot is what the handler calls.
const CommandEntry OsaCommandTable[OSA_COMMAND_COUNT + 1] = {
    {"OSA_Client_OsaInit", OsaHandleOsaInit, 0},
    {"OSA_Client_OsaCleanup", OsaHandleOsaCleanup, 1},
    {"OSA_Client_TargetInit", OsaHandleTargetInit, 2},
    {"OSA_Client_TargetCleanup", OsaHandleTargetCleanup, 3},
    {"OSA_Client_ObjectListInit", OsaHandleObjectListInit, 4},
    {"OSA_Client_ObjectListCleanup", OsaHandleObjectListCleanup, 5},
    {"OSA_Client_ObjectListNext", OsaHandleObjectListNext, 6},
    {"OSA_Client_ObjectListAttribute", OsaHandleObjectListAttribute, 7},
    {"OSA_Client_TaskMemoryAccessSetup", OsaHandleTaskMemoryAccessSetup, 8},
    {"OSA_Client_TaskMemoryAccessRestore", OsaHandleTaskMemoryAccessRestore, 9},
    {"OSA_Client_TaskRegisterRead", OsaHandleTaskRegisterRead, 10},
    {"OSA_Client_TaskRegisterWrite", OsaHandleTaskRegisterWrite, 11},
    {"OSA_Client_TaskAddressTranslate", OsaHandleTaskAddressTranslate, 12},
    {"OSA_Client_TaskNameGet", OsaHandleTaskNameGet, 13},
    {"OSA_Client_TaskStatusGet", OsaHandleTaskStatusGet, 14},
    {"OSA_Client_TaskExecGet", OsaHandleTaskExecGet, 15},
    {"OSA_Client_TaskCpuGet", OsaHandleTaskCpuGet, 16},
    {"OSA_Client_TaskAddressSpaceGet", OsaHandleTaskAddressSpaceGet, 17},
    {"OSA_Client_TaskSymTabGet", OsaHandleTaskSymTabGet, 19},
    {"OSA_Client_TaskRelocatableGet", OsaHandleTaskRelocatableGet, 18},
    {"OSA_Client_CurrentTaskGet", OsaHandleCurrentTaskGet, 20},
    {"OSA_Client_TaskInKernelCheck", OsaHandleTaskInKernelCheck, 21},
    {"OSA_Client_TaskInCurrentAddressSpaceCheck", OsaHandleTaskInCurrentAddressSpaceCheck, 22},
    {"OSA_Client_AddressSpaceNameGet", OsaHandleAddressSpaceNameGet, 26},
    {"OSA_Client_TaskIsHiddenCheck", OsaHandleTaskIsHiddenCheck, 23},
    {"OSA_Client_TaskLsoGet", OsaHandleTaskLsoGet, 24},
    {"OSA_Client_TaskTksaGet", OsaHandleTaskTksaGet, 25},
    {"OSA_Client_Poll", OsaHandlePoll, 27},
    {"OSA_Client_TargetNotify", OsaHandleTargetNotify, 28},
    {"OSA_Client_OsaCmd_Execute", OsaHandleOsaCmd_Execute, 29},
    {"OSA_Client_GuiObjectCheck", OsaHandleGuiObjectCheck, 30},
    {"OSA_Client_ObjectChangedCheck", OsaHandleObjectChangedCheck, 31},
    {"OSA_Client_LifeCycleCountsGet", OsaHandleLifeCycleCountsGet, 32},
    {"OSA_Client_PageTableGet", OsaHandlePageTableGet, 33},
    {"OSA_Client_MessageInject", OsaHandleMessageInject, 34},
    {"OSA_Client_KernelMemoryRegionsGet", OsaHandleKernelMemoryRegionsGet, 35},
    {"OSA_Client_HistoryLogDump", OsaHandleHistoryLogDump, 36},
    {"OSA_Client_Exit", OsaHandleExit, 37},
    {nullptr, nullptr, -1},
};

namespace {

bool commandsInitialised = false;

// Optional members of a request; params that are no object have none.
bool ParamInt64(const JsonValue *params, const char *name, int64_t *value) {
    return params != nullptr && params->kind == JSON_OBJECT &&
           json_object_get_int64(params, name, value);
}

bool ParamInt32(const JsonValue *params, const char *name, int32_t *value) {
    return params != nullptr && params->kind == JSON_OBJECT &&
           json_object_get_int32(params, name, value);
}

// Without a usable text the place keeps what it had, which is null in a newly created context.
void ParamTextCopy(const JsonValue *params, const char *name, char **place) {
    const char *text = nullptr;
    if (params != nullptr && params->kind == JSON_OBJECT &&
        json_object_get_string(params, name, &text) && text != nullptr) {
        gen_strreplace(place, text);
    }
}

// A flag member: non-zero sets it; a missing member gives the default.
bool ParamFlag(const JsonValue *params, const char *name, bool whenMissing) {
    int32_t value = 0;
    return ParamInt32(params, name, &value) ? value != 0 : whenMissing;
}

JsonValue *SupportedCommands(int32_t *count) {
    JsonValue *names = json_new_array();
    *count = 0;
    for (const CommandEntry *row = OsaCommandTable; row->method != nullptr; ++row) {
        if (OsaSlotSupported(&OSA_ClientOpsTable, row->slot)) {
            json_array_append(names, json_new_string(row->method));
            ++*count;
        }
    }
    return names;
}

} // namespace

OSA_EXPORT void OSA_Client_CmdInit(int argc, char **argv,
                                   const char *(*hostCall)(const char *request)) {
    if (commandsInitialised) {
        return;
    }
    commandsInitialised = true;
    EventLogInstallMessageSink();
    JrBindingsCreate();
    for (const CommandEntry *row = OsaCommandTable; row->method != nullptr; ++row) {
        JrBindMethod(row->method, row->handler);
    }
    JrServiceInit(&JrServiceRecord, hostCall);
    OsaModuleRegister(argc, argv);
}

// Runs outside the shared frame because the context does not exist yet: it creates one, fills it
// from the request, calls the slot and reports the outcome. A request without "context" gets
// identifier 0.
JsonValue *OsaHandleOsaInit(JsonValue *params) {
    int64_t id = 0;
    ParamInt64(params, "context", &id);
    OSA_ServiceCntx *context = OsaContextCreate(uint64_t(id));
    // Held through the slot call: a nested OsaCleanup must not free it under this handler.
    OsaContextHold(context);
    context->currentRequest = params;

    // These fields are the slot's input and also its output: the answer reads them back after the
    // call, so a change made by the slot reaches the host.
    OSA_KernelInfo *info = &context->kernelInfo;
    ParamInt32(params, "versionRequired", &info->versionRequired);
    info->treatMasterProcessAsKernel = ParamFlag(params, "treatMasterProcessAsKernel", true);
    ParamTextCopy(params, "sharedLibPath", &context->sharedLibPath);
    ParamTextCopy(params, "realSharedLibPath", &context->realSharedLibPath);
    ParamTextCopy(params, "tarnDir", &context->tarnDir);
    info->fixOsaMemSpc = ParamFlag(params, "fixOsaMemSpc", false);
    context->showHiddenTasks = ParamFlag(params, "showHiddenTasks", false);
    info->version = 2;

    // An empty slot leaves the status at 0, so OsaInit then succeeds with the values set above.
    int32_t status = 0;
    if (OSA_ClientOpsTable.OsaInit != nullptr) {
        status = OSA_ClientOpsTable.OsaInit(context, info);
    }
    // The request is only borrowed, so the context must not keep pointing at it once the slot has
    // returned.
    context->currentRequest = nullptr;

    JsonValue *result = json_new_object();
    json_object_add_int32(result, "return", status);
    // On failure the answer holds "return" alone.
    if (status == 0) {
        json_object_add_int32(result, "versionAcknowledge", info->version);
        json_object_add_int32(result, "translateAddressOnMasterProcess",
                              info->translateAddressOnMasterProcess);
        json_object_add_int32(result, "treatMasterProcessAsKernel",
                              info->treatMasterProcessAsKernel);
        json_object_add_int32(result, "fixOsaMemSpc", info->fixOsaMemSpc);
        json_object_add_uint64(result, "fakeTidForMasterProcess", info->fakeTidForMasterProcess);
        int32_t count = 0;
        JsonValue *names = SupportedCommands(&count);
        json_object_add_int32(result, "commandCount", count);
        // A failed add leaves the array with this function, which must free it.
        if (!json_object_add(result, "commands", names)) {
            json_free(names);
        }
    }
    // Comes after the last read of info, which points into the context: if a destroy was waiting,
    // this release frees it.
    OsaContextRelease(context);
    return result;
}

// Does not end the process itself, so the answer can still be written.
JsonValue *OsaHandleExit(JsonValue *) {
    JsonValue *result = json_new_object();
    json_object_add_int32(result, "exitCode", PluginExitCode);
    json_object_add_int32(result, "return", 0);
    PluginExitRequested = true;
    return result;
}
