// The handlers that attach to a target and detach again: OsaCleanup, TargetInit, TargetCleanup.
#include "os_aware/command_handlers/osa_handler_common.h"
#include "os_aware/command_handlers/osa_handler_keys.h"
#include "os_aware/command_handlers/osa_handlers.h"
#include "base/gen.h"

namespace {

// What a TargetInit member does to the context.
enum TargetInitEffect {
    STORE_INT32,          // into an int32 field
    STORE_INT64,          // into an int64 field (read as signed 64-bit)
    MAJOR_CPU_TYPE,       // majorCpuType and its low 16 bits in cpuMajor
    MINOR_CPU_TYPES,      // the array form, or the single "minorCpuType"
    FLAG_LOWEST_BIT,      // a context flag from the lowest bit of the value
    FLAG_NON_ZERO,        // a context flag from value != 0
    KERNEL_INFO_NON_ZERO, // a kernelInfo flag from value != 0
    CORE_COUNT_AND_LIST,  // coreCount (signed 64-bit), then coreIdList when above 1
};

// What happens when the member is missing or not an integer.
enum TargetInitMissing {
    REQUIRED,  // the handler answers "return" 1 at once
    UNCHANGED, // the context keeps what it had
    DEFAULTED, // the row's default value is stored
};

enum KernelInfoFlag {
    KERNEL_IN_PHYSICAL_ADDRESS,
    DISTINGUISH_CPU_MODES,
    FIX_OSA_MEM_SPC,
};

struct TargetInitMember {
    const char *name;
    TargetInitEffect effect;
    TargetInitMissing missing;
    int64_t defaultValue = 0;
    int32_t OSA_ServiceCntx::*field32 = nullptr; // STORE_INT32
    int64_t OSA_ServiceCntx::*field64 = nullptr; // STORE_INT64
    uint32_t flag = 0; // an OsaContextFlag, or a KernelInfoFlag for KERNEL_INFO_NON_ZERO
};

// The members in the order they are read; what was stored before a missing required member
// stays stored.
const TargetInitMember kTargetInitMembers[] = {
    {.name = OsaKey::tarnMajor,
     .effect = STORE_INT32,
     .missing = UNCHANGED,
     .field32 = &OSA_ServiceCntx::tarnMajor},
    {.name = OsaKey::tarnMinor,
     .effect = STORE_INT32,
     .missing = UNCHANGED,
     .field32 = &OSA_ServiceCntx::tarnMinor},
    {.name = OsaKey::tarnMicro,
     .effect = STORE_INT32,
     .missing = UNCHANGED,
     .field32 = &OSA_ServiceCntx::tarnMicro},
    {.name = OsaKey::debugMode,
     .effect = STORE_INT32,
     .missing = UNCHANGED,
     .field32 = &OSA_ServiceCntx::debugMode},
    {.name = OsaKey::firstCoreIdOffset,
     .effect = STORE_INT64,
     .missing = DEFAULTED,
     .field64 = &OSA_ServiceCntx::firstCoreIdOffset},
    {.name = OsaKey::majorCpuType, .effect = MAJOR_CPU_TYPE, .missing = REQUIRED},
    {.name = OsaKey::minorCpuTypeArray, .effect = MINOR_CPU_TYPES, .missing = REQUIRED},
    {.name = OsaKey::bigEndianTarget,
     .effect = FLAG_LOWEST_BIT,
     .missing = REQUIRED,
     .flag = OSA_FLAG_BIG_ENDIAN_TARGET},
    {.name = OsaKey::bigEndianHost,
     .effect = FLAG_LOWEST_BIT,
     .missing = REQUIRED,
     .flag = OSA_FLAG_BIG_ENDIAN_HOST},
    {.name = OsaKey::logCommunication,
     .effect = FLAG_LOWEST_BIT,
     .missing = UNCHANGED,
     .flag = OSA_FLAG_LOG_COMMUNICATION},
    {.name = OsaKey::explorerIsActive,
     .effect = FLAG_NON_ZERO,
     .missing = DEFAULTED,
     .flag = OSA_FLAG_EXPLORER_IS_ACTIVE},
    {.name = OsaKey::traecIsActive,
     .effect = FLAG_NON_ZERO,
     .missing = UNCHANGED,
     .flag = OSA_FLAG_TRAEC_IS_ACTIVE},
    {.name = OsaKey::tarnInValidation,
     .effect = FLAG_NON_ZERO,
     .missing = DEFAULTED,
     .flag = OSA_FLAG_TARN_IN_VALIDATION},
    {.name = OsaKey::suppressErrMsg,
     .effect = FLAG_NON_ZERO,
     .missing = DEFAULTED,
     .flag = OSA_FLAG_SUPPRESS_ERR_MSG},
    {.name = OsaKey::cpuAddressSize,
     .effect = STORE_INT32,
     .missing = DEFAULTED,
     .field32 = &OSA_ServiceCntx::cpuAddressSize},
    {.name = OsaKey::isSimulator,
     .effect = FLAG_NON_ZERO,
     .missing = DEFAULTED,
     .flag = OSA_FLAG_IS_SIMULATOR},
    {.name = OsaKey::coreCount,
     .effect = CORE_COUNT_AND_LIST,
     .missing = DEFAULTED,
     .defaultValue = 1},
    {.name = OsaKey::signExtendAddressFrom4BytesTo8Bytes,
     .effect = STORE_INT32,
     .missing = DEFAULTED,
     .field32 = &OSA_ServiceCntx::signExtendAddressFrom4BytesTo8Bytes},
    {.name = OsaKey::kernelInPhysicalAddress,
     .effect = KERNEL_INFO_NON_ZERO,
     .missing = DEFAULTED,
     .flag = KERNEL_IN_PHYSICAL_ADDRESS},
    {.name = OsaKey::distinguishCpuModes,
     .effect = KERNEL_INFO_NON_ZERO,
     .missing = DEFAULTED,
     .defaultValue = 1,
     .flag = DISTINGUISH_CPU_MODES},
    {.name = OsaKey::fixOsaMemSpc,
     .effect = KERNEL_INFO_NON_ZERO,
     .missing = UNCHANGED,
     .flag = FIX_OSA_MEM_SPC},
};

void KernelInfoFlagPut(OSA_KernelInfo *info, uint32_t flag, bool on) {
    switch (flag) {
    case KERNEL_IN_PHYSICAL_ADDRESS:
        info->kernelInPhysicalAddress = on;
        break;
    case DISTINGUISH_CPU_MODES:
        info->distinguishCpuModes = on;
        break;
    case FIX_OSA_MEM_SPC:
        info->fixOsaMemSpc = on;
        break;
    }
}

// The minor CPU type list: the array form when the member exists at all, else the single type.
bool MinorCpuTypesRead(OSA_ServiceCntx *context, const JsonValue *params) {
    int32_t *list = nullptr;
    JsonValue *arrayMember = nullptr;
    if (json_object_get(params, OsaKey::minorCpuTypeArray, &arrayMember)) {
        if (!OsaArrayReadInt32s(params, OsaKey::minorCpuTypeArray, OSA_MINOR_CPU_TYPE_SLOTS,
                                &list)) {
            gen_free(list);
            return false;
        }
    } else {
        int32_t minorCpuType;
        if (!json_object_get_int32(params, OsaKey::minorCpuType, &minorCpuType)) {
            return false;
        }
        list = static_cast<int32_t *>(gen_alloc(OSA_MINOR_CPU_TYPE_SLOTS, sizeof *list));
        list[0] = minorCpuType;
        list[1] = -1; // the list ends at the first -1
    }
    gen_free(context->minorCpuTypeArray);
    context->minorCpuTypeArray = list;
    context->cpuMinor = int16_t(list[0]);
    return true;
}

// A count above 1 replaces the core list; a count of 0 or 1 keeps the old one.
void CoresRead(OSA_ServiceCntx *context, const JsonValue *params, int64_t coreCount) {
    context->coreCount = coreCount;
    if (coreCount <= 1) {
        return;
    }
    gen_free(context->coreIdList);
    uint64_t *list = nullptr;
    if (!OsaArrayReadUint64s(params, OsaKey::coreIdList, coreCount, &list)) {
        gen_free(list);
        list = nullptr; // an unusable list is no failure: the target simply has none
    }
    context->coreIdList = list;
}

// Reads one member by its row; false when a required member is missing.
bool TargetInitMemberApply(OSA_ServiceCntx *context, const JsonValue *params,
                           const TargetInitMember *row) {
    if (row->effect == MINOR_CPU_TYPES) {
        return MinorCpuTypesRead(context, params);
    }
    int64_t value = row->defaultValue;
    bool present;
    if (row->effect == STORE_INT64 || row->effect == CORE_COUNT_AND_LIST) {
        present = json_object_get_int64(params, row->name, &value);
    } else {
        int32_t value32;
        present = json_object_get_int32(params, row->name, &value32);
        if (present) {
            value = value32;
        }
    }
    if (!present && row->missing == REQUIRED) {
        return false;
    }
    if (!present && row->missing == UNCHANGED) {
        return true;
    }
    switch (row->effect) {
    case STORE_INT32:
        context->*row->field32 = int32_t(value);
        break;
    case STORE_INT64:
        context->*row->field64 = value;
        break;
    case MAJOR_CPU_TYPE:
        context->majorCpuType = int32_t(value);
        context->cpuMajor = int16_t(value);
        break;
    case FLAG_LOWEST_BIT:
        OsaContextFlagPut(context, row->flag, (value & 1) != 0);
        break;
    case FLAG_NON_ZERO:
        OsaContextFlagPut(context, row->flag, value != 0);
        break;
    case KERNEL_INFO_NON_ZERO:
        KernelInfoFlagPut(&context->kernelInfo, row->flag, value != 0);
        break;
    case CORE_COUNT_AND_LIST:
        CoresRead(context, params, value);
        break;
    case MINOR_CPU_TYPES:
        break;
    }
    return true;
}

int32_t TargetInitBody(OsaCall *call) {
    OSA_ServiceCntx *context = call->context;
    for (const TargetInitMember &row : kTargetInitMembers) {
        if (!TargetInitMemberApply(context, call->params, &row)) {
            return OSA_STATUS_FAILED;
        }
    }
    int32_t status =
        OSA_ClientOpsTable.TargetInit
            ? OSA_ClientOpsTable.TargetInit(context, &context->kernelInfo, &context->kernelData)
            : 0;
    // The host learns the module's facts whatever the status.
    const OSA_KernelInfo &info = context->kernelInfo;
    JsonValue *r = call->result;
    bool added =
        json_object_add_int32(r, OsaKey::osaKernelMajorVersion, info.osaKernelMajorVersion) &&
        json_object_add_int32(r, OsaKey::osaKernelMinorVersion, info.osaKernelMinorVersion) &&
        json_object_add_int32(r, OsaKey::pageSize, info.pageSize) &&
        json_object_add_int32(r, OsaKey::kernelInPhysicalAddress, info.kernelInPhysicalAddress) &&
        json_object_add_int32(r, OsaKey::distinguishCpuModes, info.distinguishCpuModes) &&
        json_object_add_int32(r, OsaKey::fixOsaMemSpc, info.fixOsaMemSpc) &&
        json_object_add_int32(r, OsaKey::noiceMask, info.noiceMask);
    return OsaStatusAfterAdd(status, added);
}

int32_t TargetCleanupBody(OsaCall *call) {
    OSA_ServiceCntx *context = call->context;
    int32_t status =
        OSA_ClientOpsTable.TargetCleanup
            ? OSA_ClientOpsTable.TargetCleanup(context, &context->kernelInfo, &context->kernelData)
            : 0;
    // Whatever the module left behind goes, so a later TargetInit starts afresh.
    gen_free(context->kernelData);
    context->kernelData = nullptr;
    return status;
}

// The context that a request names, looked up without entering it.
OSA_ServiceCntx *ContextNamed(const JsonValue *params) {
    int64_t id = 0;
    return json_object_get_int64(params, "context", &id) ? OsaContextFind(uint64_t(id)) : nullptr;
}

// Sent nested while a request on the same context still runs: that request and the module slot
// it is in keep using the context and its kernel record, which cleaning up or setting the target
// up again would free under them. Refused; the host can do it once the request has ended.
bool ContextInUseByOuterRequest(const JsonValue *params) {
    return OsaContextInUse(ContextNamed(params));
}

JsonValue *RefusedAnswer() {
    JsonValue *result = json_new_object();
    json_object_add_int32(result, OsaKey::ret, OSA_STATUS_FAILED);
    return result;
}

} // namespace

JsonValue *OsaHandleOsaCleanup(JsonValue *params) {
    if (ContextInUseByOuterRequest(params)) {
        return RefusedAnswer();
    }
    JsonValue *result = json_new_object();
    OSA_ServiceCntx *context = OsaContextEnter(params, result);
    if (!context) {
        json_object_add_int32(result, OsaKey::ret, OSA_STATUS_FAILED);
        return result;
    }
    // Held through the slot call, so that a cleanup nested in its host calls is refused too.
    OsaContextHold(context);
    int32_t status = OSA_ClientOpsTable.OsaCleanup
                         ? OSA_ClientOpsTable.OsaCleanup(context, &context->kernelInfo)
                         : 0;
    OsaContextRelease(context);
    OsaContextDestroy(context);
    json_object_add_int32(result, OsaKey::ret, status);
    return result;
}

JsonValue *OsaHandleTargetInit(JsonValue *params) {
    if (ContextInUseByOuterRequest(params)) {
        return RefusedAnswer();
    }
    return OsaHandlerRun(params, TargetInitBody, OsaSlot::TargetInit);
}

JsonValue *OsaHandleTargetCleanup(JsonValue *params) {
    if (ContextInUseByOuterRequest(params)) {
        return RefusedAnswer();
    }
    return OsaHandlerRun(params, TargetCleanupBody, OsaSlot::TargetCleanup);
}
