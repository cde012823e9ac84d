// The command registry, the exported initialisation and the OsaInit and Exit handlers.
#include "os_aware/command_registry/osa_commands.h"

#include <iterator>

#include "os_aware/event_log/event_log.h"
#include "os_aware/jsonrpc/jr_client.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "os_aware/command_registry/osa_ops.h"
#include "base/gen.h"

bool PluginExitRequested = false;
int32_t PluginExitCode = 0;

namespace {

// A method of the list with its place in the command table.
struct MethodRow {
    CommandEntry entry;
    int32_t row;
};

constexpr MethodRow kMethodsInSlotOrder[] = {
#define OSA_METHOD(name, type, row, body)                                                          \
    {{"OSA_Client_" #name, OsaFramedHandler<OsaSlot::name, body>, OsaSlot::name}, row},
#define OSA_METHOD_OWN(name, type, row)                                                            \
    {{"OSA_Client_" #name, OsaHandle##name, OsaSlot::name}, row},
#include "os_aware/command_registry/osa_methods.def"
};

static_assert(std::size(kMethodsInSlotOrder) == size_t(OSA_COMMAND_COUNT), "one row per method");

// True when every row from 0 to the count is taken by exactly one method.
constexpr bool RowsArePermutation() {
    int seen[OSA_COMMAND_COUNT] = {};
    for (const MethodRow &method : kMethodsInSlotOrder) {
        if (method.row < 0 || method.row >= OSA_COMMAND_COUNT || seen[method.row]++ != 0) {
            return false;
        }
    }
    return true;
}
static_assert(RowsArePermutation(), "each method has a row of its own");

constexpr std::array<CommandEntry, OSA_COMMAND_COUNT + 1> CommandTableInRowOrder() {
    std::array<CommandEntry, OSA_COMMAND_COUNT + 1> table{};
    for (const MethodRow &method : kMethodsInSlotOrder) {
        table[size_t(method.row)] = method.entry;
    }
    table[OSA_COMMAND_COUNT] = {nullptr, nullptr, -1};
    return table;
}

} // namespace

const std::array<CommandEntry, OSA_COMMAND_COUNT + 1> OsaCommandTable = CommandTableInRowOrder();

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
    for (const CommandEntry *row = OsaCommandTable.data(); row->method != nullptr; ++row) {
        if (OsaSlotSupported(&OSA_ClientOpsTable, row->slot)) {
            json_array_append(names, json_new_string(row->method));
            ++*count;
        }
    }
    return names;
}

} // namespace

namespace {

// Everything but the client, once.
bool CommandsInitOnce() {
    if (commandsInitialised) {
        return false;
    }
    commandsInitialised = true;
    EventLogInstallMessageSink();
    JrBindingsCreate();
    for (const CommandEntry *row = OsaCommandTable.data(); row->method != nullptr; ++row) {
        JrBindMethod(row->method, row->handler);
    }
    return true;
}

} // namespace

OSA_EXPORT void OSA_Client_CmdInit(int argc, char **argv,
                                   const char *(*hostCall)(const char *request)) {
    if (CommandsInitOnce()) {
        JrServiceInit(&JrServiceRecord, hostCall);
        OsaModuleRegister(argc, argv);
    }
}

void OsaCommandsInit(int argc, char **argv, JrCallFunction hostCall) {
    if (CommandsInitOnce()) {
        JrServiceInitCall(&JrServiceRecord, hostCall);
        OsaModuleRegister(argc, argv);
    }
}

JsonValue *OsaHandleOsaInit(JsonValue *params) {
    int64_t id = 0;
    ParamInt64(params, "context", &id);
    OSA_ServiceCntx *context = OsaContextCreate(uint64_t(id));
    // Held through the slot call: a nested OsaCleanup must not free it under this handler.
    OsaContextHold(context);
    context->currentRequest = params;

    OSA_KernelInfo *info = &context->kernelInfo;
    ParamInt32(params, "versionRequired", &info->versionRequired);
    info->treatMasterProcessAsKernel = ParamFlag(params, "treatMasterProcessAsKernel", true);
    ParamTextCopy(params, "sharedLibPath", &context->sharedLibPath);
    ParamTextCopy(params, "realSharedLibPath", &context->realSharedLibPath);
    ParamTextCopy(params, "tarnDir", &context->tarnDir);
    info->fixOsaMemSpc = ParamFlag(params, "fixOsaMemSpc", false);
    context->showHiddenTasks = ParamFlag(params, "showHiddenTasks", false);
    context->stopCache = ParamFlag(params, "stopCache", false);
    info->version = 2;

    int32_t status = 0;
    if (OSA_ClientOpsTable.OsaInit != nullptr) {
        status = OSA_ClientOpsTable.OsaInit(context, info);
    }
    context->currentRequest = nullptr;

    JsonValue *result = json_new_object();
    json_object_add_int32(result, "return", status);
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
        if (!json_object_add(result, "commands", names)) {
            json_free(names);
        }
    }
    OsaContextRelease(context);
    return result;
}

JsonValue *OsaHandleExit(JsonValue *) {
    JsonValue *result = json_new_object();
    json_object_add_int32(result, "exitCode", PluginExitCode);
    json_object_add_int32(result, "return", 0);
    PluginExitRequested = true;
    return result;
}
