// The rimu module's slots and the readers its files share.
#pragma once

#include <cstdint>

#include "kernel_module/kernel_target.h"
#include "os_aware/command_registry/osa_ops.h"

// Message type with which the module shows every error through the host.
enum { KERNEL_MESSAGE_TYPE = 2 };
// Memory space of every target access of the module.
enum { KERNEL_MEMORY_SPACE = 4 };

// Slots.
int32_t KernelOsaInit(OSA_ServiceCntx *ctx, OSA_KernelInfo *info);
int32_t KernelOsaCleanup(OSA_ServiceCntx *ctx, OSA_KernelInfo *info);
int32_t KernelTargetInit(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void **kernelData);
int32_t KernelTargetCleanup(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void **kernelData);
int32_t KernelPoll(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData);
int32_t KernelTargetNotify(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                           int32_t notice);
int32_t KernelObjectListInit(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                             int32_t objType, OSA_ParentObject *parent);
int32_t KernelObjectListCleanup(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                                int32_t objType, OSA_ParentObject *parent);
int32_t KernelObjectListNext(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                             int32_t objType, OSA_ParentObject *parent);
int32_t KernelObjectListAttribute(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                                  int32_t objType, OSA_ParentObject *parent, int32_t attributeId,
                                  OSA_Value *value);
int32_t KernelTaskRegisterRead(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                               uint64_t taskId, int32_t regNo, uint64_t *value);
int32_t KernelTaskRegisterWrite(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                                uint64_t taskId, int32_t regNo, uint64_t value);
int32_t KernelTaskNameGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                          uint64_t taskId, OSA_Value *value);
int32_t KernelTaskStatusGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                            uint64_t taskId, OSA_Value *value);
int32_t KernelCurrentTaskGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                             uint64_t core, uint64_t *taskId);
int32_t KernelTaskLsoGet(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                         uint64_t taskId, uint64_t taskAttribute, OSA_Value *value);
int32_t KernelOsaCmdExecute(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                            const char *command);
int32_t KernelGuiObjectCheck(OSA_ServiceCntx *ctx, OSA_KernelInfo *info, void *kernelData,
                             const OSA_GuiObjectType *in, OSA_GuiObjectType *out);

// Discovery.
int32_t KernelStartupCheck(OSA_ServiceCntx *ctx);
int32_t KernelRefresh(OSA_ServiceCntx *ctx, KernelTarget *target, int32_t notice);

// Shows a formatted error through the host with the module's message type.
void KernelMessage(OSA_ServiceCntx *ctx, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Evaluates an expression into a value preset to the given type code.
int32_t KernelEvaluate(OSA_ServiceCntx *ctx, const char *expression, int32_t type,
                       OSA_Value *value);
// Reads unitSize (1 to 8) bytes at the address the formatted expression gives; type 6 result.
int32_t KernelVarRead(OSA_ServiceCntx *ctx, OSA_Value *out, uint32_t unitSize,
                      const char *description, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
// Reads one 4-byte word of target memory at a 32-bit address.
int32_t KernelWordRead(OSA_ServiceCntx *ctx, uint32_t address, uint32_t *word);
// New 21-byte texts "%u" and "0x%x" of a 32-bit value; the caller owns them.
char *KernelTextUnsigned(OSA_ServiceCntx *ctx, uint32_t value);
char *KernelTextHex(OSA_ServiceCntx *ctx, uint32_t value);

// Object tables and readers.
// The element of rimu_kernel_object_list that holds the list of an object type id (0 to 11).
extern const uint32_t ObjectTypeListIndex[KERNEL_OBJECT_TYPE_COUNT];
// The structure type name of an object type id; absent for id 0.
extern const char *const ObjectTypeName[KERNEL_OBJECT_TYPE_COUNT];
bool KernelObjectTypeValid(int32_t objType);
bool KernelObjectTypeIsTask(int32_t objType);

// How a member read answers: the text it gives when the value is asked for as a text, and for an
// address, whether a 4-byte one with its top bit set widens to 64 bits when the host asks that.
enum KernelMemberFormat : uint8_t {
    KERNEL_MEMBER_HEX,              // "0x%x"
    KERNEL_MEMBER_DECIMAL,          // "%u"
    KERNEL_MEMBER_DECIMAL_OR_EMPTY, // "%u", and the empty text for 0
    KERNEL_MEMBER_ADDRESS,          // "0x%x"; widened as the host's sign-extension setting says
};

int32_t KernelMemberRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t address,
                         const char *typeName, const char *member, KernelMemberFormat format,
                         OSA_Value *value);
int32_t KernelObjectNameRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t header,
                             OSA_Value *value);
int32_t KernelPriorityRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint32_t address,
                           const char *typeName, const char *member, OSA_Value *value);

// Task answers shared with the attributes.
int32_t KernelTaskStatusRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task,
                             OSA_Value *value);
void KernelTaskLsoRead(OSA_ServiceCntx *ctx, KernelTarget *target, uint64_t task, OSA_Value *value);
