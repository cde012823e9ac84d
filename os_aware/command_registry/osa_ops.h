// The OS operations table: 38 slots through which the command layer asks the kernel module.
#pragma once

#include <cstdint>
#include <type_traits>

struct OSA_ServiceCntx;

// What the kernel module reports back to the host; embedded in every service context.
struct OSA_KernelInfo {
    int32_t version;
    int32_t versionRequired;
    uint32_t kernelInPhysicalAddress : 1;
    uint32_t translateAddressOnMasterProcess : 1;
    uint32_t treatMasterProcessAsKernel : 1;
    uint32_t showObjectNumber : 1;
    uint32_t fixOsaMemSpc : 1;
    uint32_t distinguishCpuModes : 1;
    uint64_t fakeTidForMasterProcess;
    int32_t pageSize;
    int32_t osaKernelMajorVersion;
    int32_t osaKernelMinorVersion;
    int32_t noiceMask;
};

// A typed value: the caller sets the type code, the filler stores from the first byte on.
enum OSA_ValueType : int32_t {
    OSA_VALUE_TEXT = 0, // text owned by the value (gen_alloc), freed with OsaMemFree
    OSA_VALUE_INT8 = 1,
    OSA_VALUE_UINT8 = 2,
    OSA_VALUE_INT16 = 3,
    OSA_VALUE_UINT16 = 4,
    OSA_VALUE_INT32 = 5,
    OSA_VALUE_UINT32 = 6,  // the kernel module's formatted evaluations use this one
    OSA_VALUE_WORDS64 = 7, // 64 bits as the low, then the high 32-bit half
    OSA_VALUE_FLOAT = 8,
    OSA_VALUE_DOUBLE = 9,
    OSA_VALUE_INT64 = 10,
    OSA_VALUE_UINT64 = 11,
};

struct OSA_Value {
    int32_t type;
    union {
        char *text;
        uint64_t u64;
        int64_t i64;
        uint32_t u32;
        int32_t i32;
        uint16_t u16;
        uint8_t u8;
        uint32_t words[2]; // type 7: words[0] low, words[1] high
        float f32;
        double f64;
        uint8_t bytes[8];
    } value;
};

struct OSA_ParentObject {
    uint64_t parentObjId;
    int32_t parentObjTypeId;
    int32_t parentObjListId; // -1 when not given
};

struct OSA_GuiObjectType {
    char *objTypeName;
    int32_t objTypeId;
    int32_t visible;
};

struct OSA_MemoryRegion {
    uint64_t begin;
    uint64_t end;
    uint64_t attributes;
    uint64_t physicalBegin;
    uint64_t physicalEnd;
};

struct OSA_SymTabInfo {
    int32_t count;
    char **fileName;
    int32_t *mask;
    OSA_Value *text;
    OSA_Value *rodata;
    OSA_Value *data;
    OSA_Value *bss;
    OSA_Value *extra;
    int32_t *namedSectionCounts;     // absent when there are no named sections
    char ***namedSectionNames;       // per file, namedSectionCounts[i] texts
    OSA_Value **namedSectionOffsets; // per file, namedSectionCounts[i] values
};

// Slot types. Every slot returns a status (0 success) and takes the context and its
// kernelInfo first; slots 2 and 3 take the address of the context's kernelData, the others
// (besides 0 and 1) its value.
typedef OSA_ServiceCntx Ctx;
typedef OSA_KernelInfo KInfo;

typedef int32_t (*OSA_OsaInitFn)(Ctx *, KInfo *);
typedef int32_t (*OSA_OsaCleanupFn)(Ctx *, KInfo *);
typedef int32_t (*OSA_TargetInitFn)(Ctx *, KInfo *, void **kernelData);
typedef int32_t (*OSA_TargetCleanupFn)(Ctx *, KInfo *, void **kernelData);
typedef int32_t (*OSA_ObjectListFn)(Ctx *, KInfo *, void *kernelData, int32_t objType,
                                    OSA_ParentObject *parent);
typedef int32_t (*OSA_ObjectListAttributeFn)(Ctx *, KInfo *, void *kernelData, int32_t objType,
                                             OSA_ParentObject *parent, int32_t attributeId,
                                             OSA_Value *value);
typedef int32_t (*OSA_TaskMemoryAccessFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                          int32_t memSpace, uint64_t address, int32_t count,
                                          int32_t unitSize, int32_t readFlag);
typedef int32_t (*OSA_TaskRegisterReadFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                          int32_t regNo, uint64_t *value);
typedef int32_t (*OSA_TaskRegisterWriteFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                           int32_t regNo, uint64_t value);
typedef int32_t (*OSA_TaskAddressTranslateFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                              int32_t *memSpace, uint64_t address, int32_t toTask,
                                              OSA_Value *value);
typedef int32_t (*OSA_TaskValueFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                   OSA_Value *value);
typedef int32_t (*OSA_TaskRelocatableGetFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                            OSA_Value *text, OSA_Value *rodata, OSA_Value *data,
                                            OSA_Value *bss, OSA_Value *extra);
typedef int32_t (*OSA_TaskSymTabGetFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                       const char *kernelExecutable, OSA_SymTabInfo *info);
typedef int32_t (*OSA_CurrentTaskGetFn)(Ctx *, KInfo *, void *kernelData, uint64_t core,
                                        uint64_t *taskId);
typedef int32_t (*OSA_TaskAttributeValueFn)(Ctx *, KInfo *, void *kernelData, uint64_t taskId,
                                            uint64_t taskAttribute, OSA_Value *value);
typedef int32_t (*OSA_AddressSpaceNameGetFn)(Ctx *, KInfo *, void *kernelData,
                                             uint64_t addressSpaceId, OSA_Value *value);
typedef int32_t (*OSA_PollFn)(Ctx *, KInfo *, void *kernelData);
typedef int32_t (*OSA_TargetNotifyFn)(Ctx *, KInfo *, void *kernelData, int32_t notice);
typedef int32_t (*OSA_OsaCmdExecuteFn)(Ctx *, KInfo *, void *kernelData, const char *command);
typedef int32_t (*OSA_GuiObjectCheckFn)(Ctx *, KInfo *, void *kernelData,
                                        const OSA_GuiObjectType *in, OSA_GuiObjectType *out);
typedef int32_t (*OSA_ObjectChangedCheckFn)(Ctx *, KInfo *, void *kernelData, int32_t objType,
                                            uint64_t objId, int32_t subObjType, OSA_Value *mask);
typedef int32_t (*OSA_LifeCycleCountsGetFn)(Ctx *, KInfo *, void *kernelData, int32_t objType,
                                            uint64_t objId, int32_t subObjType, OSA_Value *count,
                                            OSA_Value **counts);
typedef int32_t (*OSA_PageTableGetFn)(Ctx *, KInfo *, void *kernelData, uint64_t domainId,
                                      uint64_t **physicalLow, uint64_t **virtualLow,
                                      OSA_Value **regionSize, uint64_t **addressSpaceId,
                                      OSA_Value *count);
typedef int32_t (*OSA_MessageInjectFn)(Ctx *, KInfo *, void *kernelData, int32_t objType,
                                       uint64_t objId, const char *message);
typedef int32_t (*OSA_KernelMemoryRegionsGetFn)(Ctx *, KInfo *, void *kernelData,
                                                int32_t *regionCount, OSA_MemoryRegion **regions);
typedef int32_t (*OSA_HistoryLogDumpFn)(Ctx *, KInfo *, void *kernelData);
typedef int32_t (*OSA_ExitFn)(Ctx *, KInfo *, void *kernelData);

// The 38 slots in method order; an empty slot means the module does not support the method.
// HistoryLogDump and Exit are never called: the command layer answers them itself.
struct OSA_ClientOps {
#define OSA_SLOT(name, type, row) type name;
#include "os_aware/command_registry/osa_methods.def"
};

// Slot numbers by method name: OsaSlot::TaskNameGet is 13.
namespace OsaSlot {
enum : int32_t {
#define OSA_SLOT(name, type, row) name,
#include "os_aware/command_registry/osa_methods.def"
};
} // namespace OsaSlot

enum {
    OSA_SLOT_COUNT = 0
#define OSA_SLOT(name, type, row) +1
#include "os_aware/command_registry/osa_methods.def"
};

// The function in the slot with this index when the slot has type Fn; absent otherwise.
template <typename Fn> Fn OsaSlotGet(const OSA_ClientOps &ops, int32_t slot) {
    switch (slot) {
#define OSA_SLOT(name, type, row)                                                                  \
    case OsaSlot::name:                                                                            \
        if constexpr (std::is_same_v<Fn, type>) {                                                  \
            return ops.name;                                                                       \
        }                                                                                          \
        break;
#include "os_aware/command_registry/osa_methods.def"
    }
    return nullptr;
}

// The process-wide table, filled once by OsaModuleRegister before any request.
extern OSA_ClientOps OSA_ClientOpsTable;

// True when the slot with this index is filled; false for an index outside the table.
bool OsaSlotFilled(const OSA_ClientOps *ops, int32_t slot);
// The supported-method rule of OsaInit: a filled slot, or slot 1, 36 or 37.
bool OsaSlotSupported(const OSA_ClientOps *ops, int32_t slot);

// Implemented by the kernel module: empties all slots, then fills those it supports.
void OsaModuleRegister(int argc, char **argv);
