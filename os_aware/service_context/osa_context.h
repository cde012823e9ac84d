// The service context: one record per host context identifier, entered for every request.
#pragma once

#include <cstdint>

#include "os_aware/command_registry/osa_ops.h"
#include "simple_json/json.h"

// Bits of OSA_ServiceCntx::flags, named after the request members that set them.
enum OsaContextFlag : uint32_t {
    OSA_FLAG_BIG_ENDIAN_TARGET = 1u << 0,
    OSA_FLAG_BIG_ENDIAN_HOST = 1u << 1,
    OSA_FLAG_LOG_COMMUNICATION = 1u << 2,
    OSA_FLAG_ABORT_ACTION = 1u << 3,
    OSA_FLAG_IN_USER_MODE = 1u << 4,
    OSA_FLAG_SKIP_IN_KERNEL_CHECK = 1u << 5,
    OSA_FLAG_IS_SIMULATOR = 1u << 6,
    OSA_FLAG_EXPLORER_IS_ACTIVE = 1u << 7,
    OSA_FLAG_TRAEC_IS_ACTIVE = 1u << 8,
    OSA_FLAG_WHOLE_TARGET_HALTED = 1u << 9,
    OSA_FLAG_TARN_IN_VALIDATION = 1u << 10,
    OSA_FLAG_SUPPRESS_ERR_MSG = 1u << 11,
};

struct OsaCpuModeEntry {
    uint64_t core; // 0-based
    int32_t inUserMode;
};

struct OsaCpuModeCache {
    OsaCpuModeEntry *entries; // gen_alloc'd
    uint32_t count;
    uint32_t capacity;
};

enum { OSA_MINOR_CPU_TYPE_SLOTS = 10 };
constexpr uint64_t OSA_NO_CORE = ~uint64_t(0);

struct OSA_ServiceCntx {
    int16_t cpuMajor;
    int16_t cpuMinor;
    uint32_t flags;
    int32_t *minorCpuTypeArray; // 10 entries, ends at the first -1; owned
    uint32_t allowBpOps;
    int32_t majorCpuType;
    int32_t cpuAddressSize;
    int32_t signExtendAddressFrom4BytesTo8Bytes;
    char *sharedLibPath;
    char *realSharedLibPath;
    char *tarnDir;
    uint64_t id;
    OSA_KernelInfo kernelInfo;
    void *kernelData; // the kernel module's per-target state; owned
    int64_t hostCore; // the request's hostCoreId - 1; all ones for none
    int64_t firstCoreIdOffset;
    uint64_t *coreIdList; // coreCount 1-based ids; owned
    int64_t coreCount;
    bool unifiedMcOsa;
    bool mcIsFrozen;
    bool showHiddenTasks;
    bool showAllObjects;
    bool wantPhysicalAddress;
    // The host asked in OsaInit ("stopCache") that the kernel module keep what it reads
    // repeatedly within one stop; off, every answer is asked for again.
    bool stopCache;
    JsonValue *currentRequest;   // borrowed while a request on this context is handled
    JsonValue *previousRequest;  // borrowed
    JsonValue *currentResponse;  // borrowed
    JsonValue *previousResponse; // borrowed
    OsaCpuModeCache CpuModeCache;
    int32_t tarnMajor;
    int32_t tarnMinor;
    int32_t tarnMicro;
    int32_t debugMode; // -1 until known
    // Guards (and OsaInit) using the context right now; a destroy waits until none is left.
    int32_t holdCount;
    bool destroyPending; // destroyed while held: out of the list, freed at the last release
};

OSA_ServiceCntx *OsaContextCreate(uint64_t id);
OSA_ServiceCntx *OsaContextFind(uint64_t id);
// Takes the context out of the list at once; frees it now, or when the last hold ends if a
// request that is still being handled holds it (the OsaCleanup handler refuses that case
// before it gets here; the wait keeps any other caller from freeing a context in use).
void OsaContextDestroy(OSA_ServiceCntx *context);
// Keeps the context alive while in use; the release frees it when a destroy was waiting.
void OsaContextHold(OSA_ServiceCntx *context);
void OsaContextRelease(OSA_ServiceCntx *context);
// True while a request on the context (or OsaInit's slot call) is being handled.
bool OsaContextInUse(const OSA_ServiceCntx *context);
OSA_ServiceCntx *OsaContextEnter(JsonValue *params, JsonValue *response);
void OsaCpuModeCacheSet(OSA_ServiceCntx *context, uint64_t core, int32_t inUserMode);
// The cached mode of a core; false when the core has no entry.
bool OsaCpuModeCacheGet(const OSA_ServiceCntx *context, uint64_t core, int32_t *inUserMode);
int32_t OsaContextNestingDepth();

// Held on a handler's stack from OsaContextEnter until its response is complete.
class ContextGuard {
  public:
    explicit ContextGuard(OSA_ServiceCntx *context);
    ~ContextGuard();
    ContextGuard(const ContextGuard &) = delete;
    ContextGuard &operator=(const ContextGuard &) = delete;

  private:
    OSA_ServiceCntx *context_;
    JsonValue *outerRequest_;
    JsonValue *outerResponse_;
};
