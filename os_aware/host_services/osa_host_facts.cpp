// Context blocks and texts, facts of the target and host, host version and debug mode.
#include <cstring>

#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"

namespace {
// The host commands answer through their print output only.
constexpr uint64_t kOutputMaskPrint = 1;
// The debug server reports this target OS code for targets that run in debug mode.
constexpr int64_t kDebugModeTargetOs = 5;
// Hosts from this major version on know whether they show a system dump.
constexpr int32_t kSystemDumpHostMajor = 7;

// One row of a minor-CPU-type table: the family a minor type belongs to (0 ends the table).
struct CpuFamilyRow {
    int32_t minorCpuType;
    int32_t family;
};

// Minor CPU types grouped into families, per major CPU type.
constexpr CpuFamilyRow kFamiliesOfMajor3[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {0, 0}};
constexpr CpuFamilyRow kFamiliesOfMajor4[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {0, 0}};
constexpr CpuFamilyRow kFamiliesOfMajor10[] = {{0, 1}, {1, 1},  {3, 2},  {4, 3},
                                               {7, 3}, {23, 4}, {33, 4}, {0, 0}};
constexpr CpuFamilyRow kFamiliesOfMajor16[] = {{1, 1}, {2, 2}, {3, 2}, {0, 0}};
constexpr CpuFamilyRow kFamiliesOfMajor24[] = {{1, 1}, {2, 1}, {3, 2}, {0, 0}};

struct CpuFamilyTable {
    int32_t majorCpuType;
    const CpuFamilyRow *rows;
};

constexpr CpuFamilyTable kCpuFamilyTables[] = {
    {3, kFamiliesOfMajor3},   {4, kFamiliesOfMajor4},   {10, kFamiliesOfMajor10},
    {16, kFamiliesOfMajor16}, {24, kFamiliesOfMajor24},
};

// The family of a minor CPU type of a major CPU type, or 0 when no table row names it.
int32_t CpuFamilyOf(int32_t majorCpuType, int32_t minorCpuType) {
    for (const CpuFamilyTable &table : kCpuFamilyTables) {
        if (table.majorCpuType != majorCpuType)
            continue;
        for (const CpuFamilyRow *row = table.rows; row->family != 0; ++row) {
            if (row->minorCpuType == minorCpuType)
                return row->family;
        }
    }
    return 0;
}

const JsonValue *RequestMember(const OSA_ServiceCntx *context, const char *name, int32_t kind) {
    const JsonValue *request = context->currentRequest;
    if (name == nullptr || request == nullptr || request->kind != JSON_OBJECT)
        return nullptr;
    JsonValue *member = nullptr;
    if (!json_object_get(request, name, &member) || member == nullptr || member->kind != kind)
        return nullptr;
    return member;
}

// The request's integer member, cut to the width of the place.
template <typename Integer>
bool RequestInteger(const OSA_ServiceCntx *context, const char *name, Integer *value) {
    const JsonValue *member = RequestMember(context, name, JSON_INTEGER);
    if (member == nullptr)
        return false;
    *value = static_cast<Integer>(member->payload.integer);
    return true;
}

// Runs a print command and stores its output text as a number (base 0, 0x for hexadecimal).
// With wholeText, a text that is not a number alone fails.
bool HostNumberGet(OSA_ServiceCntx *context, const char *command, bool wholeText, int64_t *number) {
    char *output = nullptr;
    OSA_Service_CommandExec(context, command, kOutputMaskPrint, &output);
    if (output == nullptr)
        return false;
    char *end = nullptr;
    int64_t converted = static_cast<int64_t>(gen_strtoull(output, &end, 0));
    bool usable = !wholeText || (end != output && *end == '\0');
    gen_free(output);
    if (usable)
        *number = converted;
    return usable;
}
} // namespace

int32_t OsaMemAlloc(OSA_ServiceCntx *, uint64_t size, void **block) {
    if (block == nullptr)
        return 1;
    void *allocated = gen_alloc(static_cast<size_t>(size), 1);
    if (allocated == nullptr)
        return 1;
    *block = allocated;
    return 0;
}

int32_t OsaMemFree(OSA_ServiceCntx *, void *block) {
    gen_free(block);
    return 0;
}

char *OsaStrDup(OSA_ServiceCntx *, const char *text) {
    return gen_strdup(text);
}

char *OsaStrAppend(OSA_ServiceCntx *, char *text, const char *separator, const char *addition) {
    if (text == nullptr)
        return gen_strdup(addition);
    if (addition == nullptr)
        return text;
    if (separator == nullptr)
        separator = "";
    size_t textLength = strlen(text);
    size_t separatorLength = strlen(separator);
    size_t additionLength = strlen(addition);
    char *joined =
        static_cast<char *>(gen_alloc(textLength + separatorLength + additionLength + 1, 1));
    memcpy(joined, text, textLength);
    memcpy(joined + textLength, separator, separatorLength);
    memcpy(joined + textLength + separatorLength, addition, additionLength);
    gen_free(text);
    return joined;
}

uint64_t OsaHostCoreIdGet(OSA_ServiceCntx *context, uint64_t defaultCore) {
    uint64_t hostCore = static_cast<uint64_t>(context->hostCore);
    return hostCore == OSA_NO_CORE ? defaultCore : hostCore;
}

bool OsaShowHiddenCheck(OSA_ServiceCntx *context) {
    return context->showHiddenTasks || context->showAllObjects;
}

int64_t OsaFirstCoreIdOffsetGet(OSA_ServiceCntx *context) {
    return context->firstCoreIdOffset;
}

const uint64_t *OsaCoreListGet(OSA_ServiceCntx *context, uint64_t *count) {
    if (count != nullptr)
        *count = static_cast<uint64_t>(context->coreCount);
    return context->coreIdList;
}

uint64_t OsaCoreCountGet(OSA_ServiceCntx *context) {
    return static_cast<uint64_t>(context->coreCount);
}

int64_t OsaCoreIndexGet(OSA_ServiceCntx *context, uint64_t core) {
    if (context->coreIdList == nullptr)
        return -1;
    for (int64_t i = 0; i < context->coreCount; ++i) {
        if (context->coreIdList[i] == core + 1)
            return i;
    }
    return -1;
}

bool OsaUnifiedMcOsaCheck(OSA_ServiceCntx *context) {
    return context->unifiedMcOsa;
}

bool OsaMcIsFrozenCheck(OSA_ServiceCntx *context) {
    return context->mcIsFrozen;
}

bool OsaSingleOsaEntryCheck(OSA_ServiceCntx *context) {
    int64_t single = 0;
    return RequestInteger(context, "singleOsaEntry", &single) && single != 0;
}

bool OsaPhysicalAddressWanted(OSA_ServiceCntx *context) {
    return context->wantPhysicalAddress;
}

void OsaCpuModeCacheClear(OSA_ServiceCntx *context) {
    gen_free(context->CpuModeCache.entries);
    context->CpuModeCache = OsaCpuModeCache{};
}

uint64_t OsaRequestTaskGet(OSA_ServiceCntx *context, uint64_t *core) {
    int64_t taskId = 0;
    if (!RequestInteger(context, "taskId", &taskId))
        taskId = 0;
    if (core != nullptr) {
        int64_t coreId = 0;
        *core = RequestInteger(context, "coreId", &coreId) ? static_cast<uint64_t>(coreId)
                                                           : OSA_NO_CORE;
    }
    return static_cast<uint64_t>(taskId);
}

bool OsaRequestStringGet(OSA_ServiceCntx *context, const char *name, const char **value) {
    const JsonValue *member = RequestMember(context, name, JSON_STRING);
    if (member == nullptr)
        return false;
    *value = member->payload.text != nullptr ? member->payload.text : "";
    return true;
}

bool OsaRequestUint64Get(OSA_ServiceCntx *context, const char *name, uint64_t *value) {
    return RequestInteger(context, name, value);
}

bool OsaRequestInt64Get(OSA_ServiceCntx *context, const char *name, int64_t *value) {
    return RequestInteger(context, name, value);
}

bool OsaRequestInt32Get(OSA_ServiceCntx *context, const char *name, int32_t *value) {
    return RequestInteger(context, name, value);
}

bool OsaRequestUint32Get(OSA_ServiceCntx *context, const char *name, uint32_t *value) {
    return RequestInteger(context, name, value);
}

int32_t OsaMinorCpuTypeGet(OSA_ServiceCntx *context, int32_t index) {
    if (context->minorCpuTypeArray == nullptr)
        return context->cpuMinor;
    if (index < 0 || index >= OSA_MINOR_CPU_TYPE_SLOTS)
        return -1;
    return context->minorCpuTypeArray[index];
}

bool OsaCpuFamilyCheck(OSA_ServiceCntx *context, int32_t majorCpuType, const int32_t *families) {
    if (context->majorCpuType != majorCpuType || families == nullptr ||
        context->minorCpuTypeArray == nullptr)
        return false;
    for (int32_t i = 0; i < OSA_MINOR_CPU_TYPE_SLOTS && context->minorCpuTypeArray[i] != -1; ++i) {
        int32_t family = CpuFamilyOf(majorCpuType, context->minorCpuTypeArray[i]);
        for (const int32_t *listed = families; *listed != 0; ++listed) {
            if (family != 0 && family == *listed)
                return true;
        }
    }
    return false;
}

uint64_t OsaAddressSignExtend(OSA_ServiceCntx *context, uint64_t address) {
    if (context->signExtendAddressFrom4BytesTo8Bytes != 0 && address <= 0xFFFFFFFFu &&
        (address & 0x80000000u) != 0)
        return address | 0xFFFFFFFF00000000u;
    return address;
}

int32_t OsaHostVersionGet(OSA_ServiceCntx *context, int32_t *minor, int32_t *micro) {
    if (minor != nullptr)
        *minor = context->tarnMinor;
    if (micro != nullptr)
        *micro = context->tarnMicro;
    if (context->tarnMajor > 0)
        return context->tarnMajor;
    // Only the printed text counts; the command's status is not looked at.
    int64_t number = 0;
    if (HostNumberGet(context, "tprintf(\"%d\", _TARN_MAJOR_VERSION)", false, &number))
        context->tarnMajor = static_cast<int32_t>(number);
    if (HostNumberGet(context, "tprintf(\"%d\", _TARN_MINOR_VERSION)", false, &number)) {
        context->tarnMinor = static_cast<int32_t>(number);
        if (minor != nullptr)
            *minor = context->tarnMinor;
    }
    if (HostNumberGet(context, "tprintf(\"%d\", _TARN_MICRO_VERSION)", false, &number)) {
        context->tarnMicro = static_cast<int32_t>(number);
        if (micro != nullptr)
            *micro = context->tarnMicro;
    }
    return context->tarnMajor;
}

int32_t OsaDebugModeGet(OSA_ServiceCntx *context) {
    if (context->debugMode >= 0)
        return context->debugMode;
    int64_t serverVersion = 0;
    if (!HostNumberGet(context, "tprintf(\"%d\", $_BRISK_VER)", true, &serverVersion))
        return -1;
    int64_t targetOs = 0;
    if (!HostNumberGet(context, "tprintf(\"%d\", $_TARGET_OS)", true, &targetOs))
        return -1;
    int64_t systemDump = 0;
    if (OsaHostVersionGet(context, nullptr, nullptr) >= kSystemDumpHostMajor &&
        !HostNumberGet(context, "tprintf(\"%d\", $_IS_SYSTEM_DUMP)", true, &systemDump))
        return -1;
    context->debugMode =
        (targetOs == kDebugModeTargetOs && (serverVersion > 0 || systemDump != 0)) ? 1 : 0;
    return context->debugMode;
}
