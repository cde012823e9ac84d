// The member names of the OSA_Client_* requests and results, shared by the handlers.
#pragma once

// Each constant is named after its member, as the protocol spells it.
// NOLINTBEGIN(readability-identifier-naming)
namespace OsaKey {
// Every request and result.
inline constexpr const char *ret = "return";

// Targets and object lists.
inline constexpr const char *tarnMajor = "tarnMajor";
inline constexpr const char *tarnMinor = "tarnMinor";
inline constexpr const char *tarnMicro = "tarnMicro";
inline constexpr const char *debugMode = "debugMode";
inline constexpr const char *firstCoreIdOffset = "firstCoreIdOffset";
inline constexpr const char *majorCpuType = "majorCpuType";
inline constexpr const char *minorCpuTypeArray = "minorCpuTypeArray";
inline constexpr const char *minorCpuType = "minorCpuType";
inline constexpr const char *bigEndianTarget = "bigEndianTarget";
inline constexpr const char *bigEndianHost = "bigEndianHost";
inline constexpr const char *logCommunication = "logCommunication";
inline constexpr const char *explorerIsActive = "explorerIsActive";
inline constexpr const char *traecIsActive = "traecIsActive";
inline constexpr const char *tarnInValidation = "tarnInValidation";
inline constexpr const char *suppressErrMsg = "suppressErrMsg";
inline constexpr const char *cpuAddressSize = "cpuAddressSize";
inline constexpr const char *isSimulator = "isSimulator";
inline constexpr const char *coreCount = "coreCount";
inline constexpr const char *coreIdList = "coreIdList";
inline constexpr const char *signExtendAddressFrom4BytesTo8Bytes =
    "signExtendAddressFrom4BytesTo8Bytes";
inline constexpr const char *kernelInPhysicalAddress = "kernelInPhysicalAddress";
inline constexpr const char *distinguishCpuModes = "distinguishCpuModes";
inline constexpr const char *fixOsaMemSpc = "fixOsaMemSpc";
inline constexpr const char *osaKernelMajorVersion = "osaKernelMajorVersion";
inline constexpr const char *osaKernelMinorVersion = "osaKernelMinorVersion";
inline constexpr const char *pageSize = "pageSize";
inline constexpr const char *noiceMask = "noiceMask";
inline constexpr const char *objTypeId = "objTypeId";
inline constexpr const char *parentObjTypeId = "parentObjTypeId";
inline constexpr const char *parentObjId = "parentObjId";
inline constexpr const char *parentObjListId = "parentObjListId";
inline constexpr const char *showAllObjects = "showAllObjects";
inline constexpr const char *showObjectNumber = "showObjectNumber";
inline constexpr const char *objAtrId = "objAtrId";
inline constexpr const char *valueType = "valueType";
inline constexpr const char *objAtrValue = "objAtrValue";

// Tasks.
inline constexpr const char *taskId = "taskId";
inline constexpr const char *memorySpace = "memorySpace";
inline constexpr const char *address = "address";
inline constexpr const char *count = "count";
inline constexpr const char *size = "size";
inline constexpr const char *read = "read";
inline constexpr const char *reg = "register";
inline constexpr const char *value = "value";
inline constexpr const char *wantPhysicalAddress = "wantPhysicalAddress";
inline constexpr const char *fromTask = "fromTask";
inline constexpr const char *name = "name";
inline constexpr const char *status = "status";
inline constexpr const char *executable = "executable";
inline constexpr const char *cpu = "cpu";
inline constexpr const char *wantName = "wantName";
inline constexpr const char *addressSpace = "addressSpace";
inline constexpr const char *result = "result";
inline constexpr const char *taskAttribute = "taskAttribute";
inline constexpr const char *offset = "offset";
inline constexpr const char *addressSpaceId = "addressSpaceId";
inline constexpr const char *checkInKernel = "checkInKernel";
inline constexpr const char *coreId = "coreId";
inline constexpr const char *coreInUserMode = "coreInUserMode";
inline constexpr const char *text = "text";
inline constexpr const char *rodata = "rodata";
inline constexpr const char *data = "data";
inline constexpr const char *bss = "bss";
inline constexpr const char *extra = "extra";
inline constexpr const char *kernelExecName = "kernelExecName";
inline constexpr const char *fileName = "fileName";
inline constexpr const char *mask = "mask";
inline constexpr const char *namedSectionCounts = "namedSectionCounts";
inline constexpr const char *namedSectionNames = "namedSectionNames";
inline constexpr const char *namedSectionOffsets = "namedSectionOffsets";

// Notifications, GUI and the rest.
inline constexpr const char *notice = "notice";
inline constexpr const char *wholeTargetHalted = "wholeTargetHalted";
inline constexpr const char *command = "command";
inline constexpr const char *objTypeName = "objTypeName";
inline constexpr const char *visible = "visible";
inline constexpr const char *objId = "objId";
inline constexpr const char *subObjTypeId = "subObjTypeId";
inline constexpr const char *changeMask = "changeMask";
inline constexpr const char *lifeCycle = "lifeCycle";
inline constexpr const char *domainId = "domainId";
inline constexpr const char *physLowArray = "physLowArray";
inline constexpr const char *virtLowArray = "virtLowArray";
inline constexpr const char *regionSize = "regionSize";
inline constexpr const char *aidArray = "aidArray";
inline constexpr const char *message = "message";
inline constexpr const char *numRegions = "numRegions";
inline constexpr const char *beginArray = "beginArray";
inline constexpr const char *physicalBeginArray = "physicalBeginArray";
inline constexpr const char *endArray = "endArray";
inline constexpr const char *physicalEndArray = "physicalEndArray";
inline constexpr const char *attributesArray = "attributesArray";
inline constexpr const char *dirPath = "dirPath";
inline constexpr const char *bufferSize = "bufferSize";
} // namespace OsaKey
// NOLINTEND(readability-identifier-naming)
