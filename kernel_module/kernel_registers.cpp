// Task registers: live ones from the processor, saved ones from the task's stack via the register
// map.
#include <cstring>

#include "kernel_module/kernel_module.h"
#include "os_aware/service_context/osa_context.h"
#include "os_aware/host_services/osa_services.h"

// Codes of the kernel's register map.
enum KernelRegisterCode : uint32_t {
    KERNEL_REG_INTEGER_LAST = 127, // 0 to 127: word index above the saved stack pointer
    KERNEL_REG_FP_FIRST = 128,     // 128 to 252: floating-point register code - 128
    KERNEL_REG_SP_BIT31 = 253,     // bit 31 of the stack pointer before the context was saved
    KERNEL_REG_SP = 254,           // the stack pointer before the context was saved
    KERNEL_REG_NOT_SAVED = 255,
};

// Bit of the saved exception return value that marks a frame without floating-point part.
constexpr uint32_t KERNEL_EXC_RETURN_NO_FP = 0x10;
// Bit of the saved program status word that marks an inserted stack alignment word.
constexpr uint32_t KERNEL_XPSR_ALIGNED = 0x200;
// The host's major CPU type whose register 96 holds the Thumb bit in bit 0.
enum { KERNEL_THUMB_CPU_TYPE = 10, KERNEL_THUMB_PC_REGISTER = 96 };

enum KernelRegisterOperation { KERNEL_REGISTER_READ, KERNEL_REGISTER_WRITE };

// Where the task's saved integer context lies, and the layout of a frame without FP part.
struct KernelSavedContext {
    uint32_t sp;    // the task's stack_last
    uint32_t skip;  // words from index 1 on that a frame without FP part lacks
    uint32_t count; // words of such a frame; 0 when the frame is the full context
};

static int32_t KernelSavedContextFind(OSA_ServiceCntx *ctx, uint64_t task,
                                      KernelSavedContext *saved) {
    OSA_Value value{};
    int32_t status = KernelVarRead(ctx, &value, 4, "task stack pointer",
                                   "&((RIMU_TASK *)%u)->stack_last", uint32_t(task));
    if (status != 0)
        return status;
    saved->sp = value.value.u32;
    saved->skip = 0;
    saved->count = 0;
    OSA_Value probe{};
    if (KernelEvaluate(ctx, "&rimu_cpu_reg_offset_exc_return", OSA_VALUE_UINT32, &probe) != 0)
        return 0;
    status = KernelVarRead(ctx, &value, 4, "exc_return register offset",
                           "&rimu_cpu_reg_offset_exc_return");
    if (status != 0)
        return status;
    uint32_t excReturn = 0;
    status = KernelWordRead(ctx, saved->sp + 4 * value.value.u32, &excReturn);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read exc_return value from task stack\n");
        return status;
    }
    if ((excReturn & KERNEL_EXC_RETURN_NO_FP) == 0)
        return 0;
    status = KernelVarRead(ctx, &value, 1, "active register offset skip",
                           "&rimu_cpu_reg_offset_novfp_skip");
    if (status != 0)
        return status;
    saved->skip = value.value.u32;
    status = KernelVarRead(ctx, &value, 1, "active register offset count",
                           "&rimu_cpu_reg_offset_novfp_count");
    if (status != 0)
        return status;
    saved->count = value.value.u32;
    return 0;
}

// The bytes of the saved context from its start: the frame without FP part, or the full one.
static uint32_t KernelSavedContextBytes(const KernelTarget *target,
                                        const KernelSavedContext *saved) {
    return saved->count != 0 ? 4 * saved->count : uint32_t(target->reg_stack_size);
}

// The word at address of a block read from start, when the block holds it.
static bool KernelBlockWord(const uint32_t *block, uint32_t start, uint32_t words, uint32_t address,
                            uint32_t *word) {
    if (block == nullptr || address < start || (address - start) % 4 != 0 ||
        (address - start) / 4 >= words)
        return false;
    *word = block[(address - start) / 4];
    return true;
}

// A word of the task's stack: from what this stop read of it when that holds it, else asked.
static int32_t KernelFrameWordRead(OSA_ServiceCntx *ctx, const KernelFrameEntry *cached,
                                   uint32_t address, uint32_t *word) {
    if (cached != nullptr &&
        (KernelBlockWord(cached->frame, cached->sp, cached->words, address, word) ||
         KernelBlockWord(cached->fpFrame, cached->fpStart, cached->fpWords, address, word)))
        return 0;
    return KernelWordRead(ctx, address, word);
}

// The words of a task's stack from start in one read into the shared allocator; absent when
// they cannot be read at once (then they are read word by word, as without the cache).
static uint32_t *KernelBlockRead(OSA_ServiceCntx *ctx, uint32_t start, uint32_t words) {
    void *block = nullptr;
    if (words == 0 || OsaMemAlloc(ctx, uint64_t{words} * 4, &block) != 0)
        return nullptr;
    if (OSA_Service_MemoryRead(ctx, KERNEL_MEMORY_SPACE, start, words, 4, block, 0) != 0) {
        OsaMemFree(ctx, block);
        return nullptr;
    }
    return static_cast<uint32_t *>(block);
}

// The stack pointer the task had before its context was saved.
static uint32_t KernelStackPointerBeforeSave(OSA_ServiceCntx *ctx, const KernelTarget *target,
                                             const KernelSavedContext *saved,
                                             const KernelFrameEntry *cached) {
    uint32_t sp = saved->sp + KernelSavedContextBytes(target, saved);
    if (!target->has_pendsv)
        return sp;
    uint32_t xpsr = 0;
    if (KernelFrameWordRead(ctx, cached, sp - 4, &xpsr) != 0) {
        KernelMessage(ctx, "Error: Unable to read XPSR\n");
        return sp;
    }
    if ((xpsr & KERNEL_XPSR_ALIGNED) != 0)
        sp += 4;
    return sp;
}

// The task's entry in the host's stop cache, or absent when the host did not ask for it.
static KernelFrameEntry *KernelStopEntry(OSA_ServiceCntx *ctx, KernelTarget *target,
                                         uint64_t task) {
    return ctx->stopCache ? KernelFrameCacheEntry(ctx, &target->frame_cache, uint32_t(task))
                          : nullptr;
}

// The task's saved context: with an entry of the stop cache found once per task and stop, and
// its frame read in one go; without one found as every time before.
static int32_t KernelSavedContextFor(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task,
                                     KernelFrameEntry *entry, KernelSavedContext *saved) {
    if (entry != nullptr && entry->found) {
        *saved = KernelSavedContext{entry->sp, entry->skip, entry->count};
        return 0;
    }
    int32_t status = KernelSavedContextFind(ctx, task, saved);
    if (status != 0 || entry == nullptr)
        return status;
    entry->found = true;
    entry->sp = saved->sp;
    entry->skip = saved->skip;
    entry->count = saved->count;
    // The whole context; a full one as far as the register map reaches into it.
    uint32_t words = KernelSavedContextBytes(target, saved) / 4;
    for (uint32_t reg = 0; saved->count == 0 && reg < target->reg_map_count; ++reg) {
        uint32_t code = target->reg_map[reg];
        if (code <= KERNEL_REG_INTEGER_LAST && code + 1 > words)
            words = code + 1;
    }
    entry->frame = KernelBlockRead(ctx, saved->sp, words);
    entry->words = entry->frame != nullptr ? words : 0;
    return 0;
}

// The top of the task's stack, below which its floating-point registers are saved.
static int32_t KernelFpTop(OSA_ServiceCntx *ctx, const KernelTarget *target, uint64_t task,
                           KernelFrameEntry *entry, uint32_t *top) {
    if (entry != nullptr && entry->fpTopFound) {
        *top = entry->fpTop;
        return 0;
    }
    OSA_Value start{};
    int32_t status = KernelVarRead(ctx, &start, 4, "task stack start",
                                   "&((RIMU_TASK *)%u)->stack_start", uint32_t(task));
    if (status != 0)
        return status;
    OSA_Value size{};
    status = KernelVarRead(ctx, &size, 4, "task stack size", "&((RIMU_TASK *)%u)->stack_size",
                           uint32_t(task));
    if (status != 0)
        return status;
    *top = start.value.u32 + size.value.u32;
    if (entry == nullptr)
        return 0;
    entry->fpTopFound = true;
    entry->fpTop = *top;
    // Every FP register the register map names, in one read.
    uint32_t lowest = UINT32_MAX, highest = 0;
    for (uint32_t reg = 0; reg < target->reg_map_count; ++reg) {
        uint32_t code = target->reg_map[reg];
        if (code >= KERNEL_REG_FP_FIRST && code < KERNEL_REG_SP_BIT31) {
            lowest = code < lowest ? code : lowest;
            highest = code > highest ? code : highest;
        }
    }
    if (lowest <= highest) {
        uint32_t words = highest - lowest + 1;
        entry->fpStart = *top - 4 * (highest - KERNEL_REG_FP_FIRST);
        entry->fpFrame = KernelBlockRead(ctx, entry->fpStart, words);
        entry->fpWords = entry->fpFrame != nullptr ? words : 0;
    }
    return 0;
}

static int32_t KernelMajorCpuType(const OSA_ServiceCntx *ctx) {
    return ctx->majorCpuType != 0 ? ctx->majorCpuType : ctx->cpuMajor;
}

static int32_t TaskRegisterAccess(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task,
                                  int32_t regNo, KernelRegisterOperation operation,
                                  uint64_t *value) {
    bool live = task == target->running_task && target->interrupt_level == 0;
    bool fpOwner = task == target->fp_task;
    uint32_t reg = uint32_t(regNo);
    bool mapped = reg < target->reg_map_count && target->reg_map[reg] != KERNEL_REG_NOT_SAVED;
    uint32_t code = mapped ? target->reg_map[reg] : KERNEL_REG_NOT_SAVED;
    bool special = mapped && (code == KERNEL_REG_SP_BIT31 || code == KERNEL_REG_SP);
    bool fp = mapped && !special && code >= KERNEL_REG_FP_FIRST;

    if ((!fp && live) || (fp && fpOwner)) {
        if (operation == KERNEL_REGISTER_WRITE)
            return OSA_Service_RegisterWrite(ctx, OSA_NO_CORE, reg, -1, *value, false, false, 0);
        int64_t processorValue = int64_t(*value);
        int32_t status =
            OSA_Service_RegisterRead(ctx, OSA_NO_CORE, reg, -1, &processorValue, false, 0);
        if (status == 0)
            *value = uint64_t(processorValue);
        return status;
    }
    if (!mapped)
        return 1;

    uint32_t address = 0;
    // Writes empty the stop cache first; only reads use it.
    KernelFrameEntry *cached =
        operation == KERNEL_REGISTER_READ ? KernelStopEntry(ctx, target, task) : nullptr;
    if (fp) {
        uint32_t top = 0;
        int32_t status = KernelFpTop(ctx, target, task, cached, &top);
        if (status != 0)
            return status;
        address = top - 4 * (code - KERNEL_REG_FP_FIRST);
    } else {
        KernelSavedContext saved{};
        int32_t status = KernelSavedContextFor(ctx, target, task, cached, &saved);
        if (status != 0)
            return status;
        if (special) {
            if (operation == KERNEL_REGISTER_WRITE)
                return 1;
            uint32_t sp = KernelStackPointerBeforeSave(ctx, target, &saved, cached);
            *value = code == KERNEL_REG_SP ? sp : sp >> 31;
            return 0;
        }
        uint32_t word = code;
        if (saved.count != 0) {
            // Word 0 is at the same place in both frame layouts; words 1 to skip are missing.
            if (word != 0) {
                if (word <= saved.skip)
                    return 1;
                word -= saved.skip;
                if (word >= saved.count)
                    return 1;
            }
        }
        address = saved.sp + 4 * word;
    }

    if (operation == KERNEL_REGISTER_WRITE) {
        uint32_t low = uint32_t(*value);
        int32_t status = OSA_Service_MemoryWrite(ctx, KERNEL_MEMORY_SPACE, address, 1, 4, &low);
        if (status != 0) {
            KernelMessage(ctx, "Error: Unable to write register value to task stack\n");
            return status;
        }
        return 0;
    }
    uint32_t word = 0;
    int32_t status = KernelFrameWordRead(ctx, cached, address, &word);
    if (status != 0) {
        KernelMessage(ctx, "Error: Unable to read register value from task stack\n");
        return status;
    }
    if (KernelMajorCpuType(ctx) == KERNEL_THUMB_CPU_TYPE && regNo == KERNEL_THUMB_PC_REGISTER)
        word &= ~1u;
    *value = word;
    return 0;
}

int32_t KernelTaskRegisterRead(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                               uint64_t taskId, int32_t regNo, uint64_t *value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    uint64_t result = *value;
    int32_t status = TaskRegisterAccess(ctx, target, taskId, regNo, KERNEL_REGISTER_READ, &result);
    if (status == 0)
        *value = result;
    return status;
}

int32_t KernelTaskRegisterWrite(OSA_ServiceCntx *ctx, OSA_KernelInfo *, void *kernelData,
                                uint64_t taskId, int32_t regNo, uint64_t value) {
    KernelTarget *target = static_cast<KernelTarget *>(kernelData);
    if (target == nullptr)
        return 1;
    // The stack this stop read is about to change.
    KernelFrameCacheEmpty(ctx, target->frame_cache);
    return TaskRegisterAccess(ctx, target, taskId, regNo, KERNEL_REGISTER_WRITE, &value);
}
