// Kernel discovery: the start-up check, TargetInit, TargetCleanup and the running-task refresh.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/host_services/osa_services.h"
#include "base/gen.h"
#include "base/gen_holders.h"

// Procedures that run before data and bss are initialised; each also with one more "_".
static const char *const KernelStartupProcedures[] = {
    "rimu_cpu_reset_handler", "entRESET", "_start", "_start_T", "__zarn_ind_crt0",
};

// Linker sections holding reset and boot code.
static const char *const KernelBootSections[] = {
    "reset",
    "ROM_reset",
    "boottext",
    "ROM_boottext",
};

// Section symbol prefixes: the usual forms first, then those with one more leading underscore.
struct KernelSectionSymbolForm {
    const char *begin;
    const char *end;
};
static const KernelSectionSymbolForm KernelSectionSymbolForms[] = {
    {"__zarnbegin_", "__zarnend_"},
    {"___zarnbegin_", "___zarnend_"},
};

// The pend-list layouts a kernel may have, in the order they are tried.
struct KernelPendLayout {
    const char *probe;
    bool isList;
    bool inUnion;
};
static const KernelPendLayout KernelPendLayouts[] = {
    {.probe = "&((struct RIMU_OBJECT_STRUCT *)0)->pending.mask", .isList = false, .inUnion = false},
    {.probe = "&((struct RIMU_OBJECT_STRUCT *)0)->pending.head", .isList = true, .inUnion = false},
    {.probe = "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.mask",
     .isList = false,
     .inUnion = true},
    {.probe = "&((struct RIMU_OBJECT_STRUCT *)0)->u.pending.head", .isList = true, .inUnion = true},
};

// The kernel values TargetInit cannot do without.
struct KernelRequiredValues {
    uint32_t osaVersion;
    uint32_t taskCoreOffset;
    uint32_t maxPriorities;
    uint32_t waitMaskBytes;
    uint32_t regStackSize;
};

static bool KernelOsaVersionSupported(uint32_t version) {
    return version == 1;
}

static bool KernelWaitMaskSizeSupported(uint32_t bytes) {
    return bytes == 4 || bytes == 8;
}

// One required value: the expression that gives it, the message when the host cannot evaluate
// it, and a check of the value with its message. Evaluated in this order; the first failure
// ends TargetInit.
struct KernelRequiredValue {
    const char *expression;
    const char *missingMessage;
    uint32_t KernelRequiredValues::*field;
    bool (*supported)(uint32_t value) = nullptr; // absent: every value will do
    const char *unsupportedMessage = nullptr;
};

static const KernelRequiredValue KernelRequiredValueRows[] = {
    {.expression = "rimu_kernel_osa_version",
     .missingMessage = "Error: Unable to find OSA kernel version.  OSA requires\n"
                       "       the kernel to be built with symbol information.\n",
     .field = &KernelRequiredValues::osaVersion,
     .supported = KernelOsaVersionSupported,
     .unsupportedMessage = "Error: OSA kernel version on target is not supported.\n"
                           "       The OSA module requires target OSA kernel version 1.\n"},
    {.expression = "&((RIMU_TASK *)0)->core",
     .missingMessage = "Error: Unable to parse kernel objects.  OSA requires\n"
                       "       the kernel to be built with symbol information.\n",
     .field = &KernelRequiredValues::taskCoreOffset},
    {.expression = "rimu_kernel_max_priorities",
     .missingMessage = "Error: Unable to find task priority count\n",
     .field = &KernelRequiredValues::maxPriorities},
    {.expression = "sizeof(struct RIMU_WAIT_LIST_STRUCT)*sizeof(RIMU_BYTE)",
     .missingMessage = "Error: Unable to find task count\n",
     .field = &KernelRequiredValues::waitMaskBytes,
     .supported = KernelWaitMaskSizeSupported,
     .unsupportedMessage = "Error: RIMU_MAX_TASKS must be 32 or 64\n"},
    {.expression = "rimu_kernel_reg_stack_size",
     .missingMessage = "Error: Unable to find task register context size\n",
     .field = &KernelRequiredValues::regStackSize},
};

static const char KernelNotInitializedMessage[] =
    "Error: Cannot start OSA before data and bss are initialized.\n";

static bool KernelIsStartupProcedure(const char *procedure, const char *name) {
    if (procedure == nullptr)
        return false;
    if (std::strcmp(procedure, name) == 0)
        return true;
    return procedure[0] == '_' && std::strcmp(procedure + 1, name) == 0;
}

// Whether the PC lies inside one boot section; false when its symbols cannot be evaluated.
static bool KernelPcInBootSection(OSA_ServiceCntx *ctx, uint32_t pc, const char *section) {
    for (const KernelSectionSymbolForm &form : KernelSectionSymbolForms) {
        OSA_Value begin{};
        GenText beginName(gen_strjoin(form.begin, section));
        int32_t status = KernelEvaluate(ctx, beginName.get(), OSA_VALUE_UINT32, &begin);
        if (status != 0)
            continue;
        OSA_Value end{};
        GenText endName(gen_strjoin(form.end, section));
        status = KernelEvaluate(ctx, endName.get(), OSA_VALUE_UINT32, &end);
        return status == 0 && begin.value.u32 <= pc && pc < end.value.u32;
    }
    return false;
}

int32_t KernelStartupCheck(OSA_ServiceCntx *ctx) {
    // The texts the host hands out come from the shared allocator.
    GenText outer;
    OSA_Service_CommandExec(ctx, "E 1; tprintf(\"%s\", $_PROCEDURE);", 1, outer.out());
    GenText current;
    int32_t status =
        OSA_Service_CommandExec(ctx, "E; tprintf(\"%s\", $_PROCEDURE);", 1, current.out());
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to obtain current procedure for OSA.\n");
        return status;
    }
    for (const char *name : KernelStartupProcedures) {
        if (KernelIsStartupProcedure(current.get(), name) ||
            KernelIsStartupProcedure(outer.get(), name)) {
            KernelMessage(ctx, "%s", KernelNotInitializedMessage);
            return 1;
        }
    }

    OSA_Value pc{};
    status = KernelEvaluate(ctx, "$pc", OSA_VALUE_UINT32, &pc);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to obtain current PC for OSA.\n");
        return status;
    }
    for (const char *section : KernelBootSections) {
        if (KernelPcInBootSection(ctx, pc.value.u32, section)) {
            KernelMessage(ctx, "%s", KernelNotInitializedMessage);
            return 1;
        }
    }
    return 0;
}

static void KernelTargetFree(OSA_ServiceCntx *ctx, KernelTarget *target) {
    if (target == nullptr)
        return;
    LsoCacheDestroy(ctx, &target->lso_cache);
    KernelFrameCacheDestroy(ctx, &target->frame_cache);
    KernelMemberCacheDestroy(ctx, &target->member_cache);
    OsaMemFree(ctx, target->reg_map);
    OsaMemFree(ctx, target);
}

static bool KernelExpressionEvaluates(OSA_ServiceCntx *ctx, const char *expression,
                                      uint32_t *value) {
    OSA_Value result{};
    if (KernelEvaluate(ctx, expression, OSA_VALUE_UINT32, &result) != 0)
        return false;
    *value = result.value.u32;
    return true;
}

// A 64-bit linker value of the thread-local storage test; failures leave the field unchanged.
static void KernelLinkerValue(OSA_ServiceCntx *ctx, const char *expression, uint64_t *field) {
    OSA_Value result{};
    if (KernelEvaluate(ctx, expression, OSA_VALUE_UINT64, &result) == 0)
        *field = result.value.u64;
}

// Reads the rows in order; false (message shown) at the first value missing or not supported.
static bool KernelRequiredValuesRead(OSA_ServiceCntx *ctx, KernelRequiredValues *values) {
    for (const KernelRequiredValue &row : KernelRequiredValueRows) {
        OSA_Value result{};
        if (KernelEvaluate(ctx, row.expression, OSA_VALUE_UINT32, &result) != 0) {
            KernelMessage(ctx, "%s", row.missingMessage);
            return false;
        }
        if (row.supported != nullptr && !row.supported(result.value.u32)) {
            KernelMessage(ctx, "%s", row.unsupportedMessage);
            return false;
        }
        values->*row.field = result.value.u32;
    }
    return true;
}

static bool KernelFindRegisterMap(OSA_ServiceCntx *ctx, KernelTarget *target) {
    static const char kMessage[] = "Error: Unable to find kernel register map\n";
    uint32_t size = 0;
    uint32_t address = 0;
    if (!KernelExpressionEvaluates(ctx, "sizeof(rimu_kernel_register_stack_offsets)", &size) ||
        size == 0 || size == 4 ||
        !KernelExpressionEvaluates(ctx, "&rimu_kernel_register_stack_offsets", &address)) {
        KernelMessage(ctx, "%s", kMessage);
        return false;
    }
    void *block = nullptr;
    if (OsaMemAlloc(ctx, uint64_t(size) * sizeof(uint32_t), &block) != 0)
        return false;
    target->reg_map = static_cast<uint32_t *>(block);
    target->reg_map_count = size;
    for (uint32_t i = 0; i < size; i++) {
        uint8_t code = 0;
        if (OSA_Service_MemoryRead(ctx, KERNEL_MEMORY_SPACE, uint32_t(address + i), 1, 1, &code,
                                   0) != 0) {
            KernelMessage(ctx, "Error: Unable to read kernel register map\n");
            return false;
        }
        target->reg_map[i] = code;
    }
    return true;
}

// Steps after the start-up check; false when the kernel lacks something (message shown).
static bool KernelProbe(OSA_ServiceCntx *ctx, KernelTarget *target) {
    KernelRequiredValues values{};
    if (!KernelRequiredValuesRead(ctx, &values))
        return false;
    target->task_core_offset = values.taskCoreOffset;
    target->max_priorities = values.maxPriorities;
    target->wait_list_words = values.waitMaskBytes / 4;
    target->reg_stack_size = int32_t(values.regStackSize);
    std::memset(target->list_head, 0, sizeof target->list_head);
    std::memset(target->list_cursor, 0, sizeof target->list_cursor);
    if (!KernelFindRegisterMap(ctx, target))
        return false;

    const KernelPendLayout *layout = nullptr;
    for (const KernelPendLayout &candidate : KernelPendLayouts) {
        uint32_t offset = 0;
        if (KernelExpressionEvaluates(ctx, candidate.probe, &offset)) {
            layout = &candidate;
            break;
        }
    }
    if (layout == nullptr) {
        KernelMessage(ctx, "Error: Unable to find object pendlist member\n");
        return false;
    }
    target->pend_is_list = layout->isList;
    target->pend_in_union = layout->inUnion;

    uint32_t unused = 0;
    target->mpool_has_core = KernelExpressionEvaluates(ctx, "&((RIMU_MPOOL *)0)->core", &unused);
    uint32_t exists = 0;
    target->has_pendsv =
        KernelExpressionEvaluates(ctx, "$T_sym_exists(rimu_cpu_pendsv_enter)", &exists) &&
        exists != 0;

    target->tls_rw_start = 0;
    target->stack_section_begin = 0;
    target->stack_section_end = 0;
    target->lso_cache = nullptr;
    exists = 0;
    if (KernelExpressionEvaluates(ctx, "$T_sym_exists(__c_tls_init)", &exists) && exists != 0) {
        KernelLinkerValue(ctx, "__zarn_tls_rw_start", &target->tls_rw_start);
        if (target->tls_rw_start != 0) {
            KernelLinkerValue(ctx, "__zarnbegin_stack", &target->stack_section_begin);
            KernelLinkerValue(ctx, "__zarnend_stack", &target->stack_section_end);
        }
    }
    return KernelRefresh(ctx, target, 0) == 0;
}

int32_t KernelTargetInit(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void **kernelData) {
    if (KernelStartupCheck(ctx) != 0)
        return 2;
    void *block = nullptr;
    if (OsaMemAlloc(ctx, sizeof(KernelTarget), &block) != 0)
        return 1;
    KernelTarget *target = static_cast<KernelTarget *>(block);
    if (!KernelProbe(ctx, target)) {
        KernelTargetFree(ctx, target);
        return 1;
    }
    // A repeated TargetInit replaces the record of the earlier one.
    KernelTargetFree(ctx, static_cast<KernelTarget *>(*kernelData));
    *kernelData = target;
    return 0;
}

int32_t KernelTargetCleanup(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void **kernelData) {
    KernelTargetFree(ctx, static_cast<KernelTarget *>(*kernelData));
    *kernelData = nullptr;
    return 0;
}

int32_t KernelRefresh(OSA_ServiceCntx *ctx, KernelTarget *target, int32_t notice) {
    if (notice == 0)
        LsoCacheEmpty(target->lso_cache);
    // A new stop: the stacks may have moved (and the program may be another).
    KernelFrameCacheEmpty(ctx, target->frame_cache);
    KernelMemberCacheDestroy(ctx, &target->member_cache);
    OSA_Value value{};
    int32_t status =
        KernelVarRead(ctx, &value, 4, "current interrupt level", "&rimu_kernel_interrupt_level");
    if (status != 0)
        return status;
    target->interrupt_level = value.value.u32 & 0xffu;
    status = KernelVarRead(ctx, &value, 4, "current task", "&rimu_kernel_running_task");
    if (status != 0)
        return status;
    target->running_task = value.value.u32;
    status = KernelVarRead(ctx, &value, 4, "current tick", "&rimu_kernel_timer_info.current_tick");
    if (status != 0)
        return status;
    target->current_tick = value.value.u32;

    target->fp_task = 0;
    OSA_Value owner{};
    if (KernelEvaluate(ctx, "&rimu_cpu_fp_task", OSA_VALUE_UINT32, &owner) != 0)
        return 0;
    uint32_t fpTask = 0;
    status = KernelWordRead(ctx, owner.value.u32, &fpTask);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read current floating point task\n");
        return status;
    }
    target->fp_task = fpTask;
    return 0;
}

int32_t KernelTargetNotify(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                           int32_t notice) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    return KernelRefresh(ctx, target, notice);
}
