// The handlers of the 38 OSA_Client_* methods, one per command-table row.
#pragma once

#include "simple_json/json.h"

// Each takes the request's borrowed "params" and returns the new result object.
JsonValue *OsaHandleOsaInit(JsonValue *params);
JsonValue *OsaHandleOsaCleanup(JsonValue *params);
JsonValue *OsaHandleTargetInit(JsonValue *params);
JsonValue *OsaHandleTargetCleanup(JsonValue *params);
JsonValue *OsaHandleObjectListInit(JsonValue *params);
JsonValue *OsaHandleObjectListCleanup(JsonValue *params);
JsonValue *OsaHandleObjectListNext(JsonValue *params);
JsonValue *OsaHandleObjectListAttribute(JsonValue *params);
JsonValue *OsaHandleTaskMemoryAccessSetup(JsonValue *params);
JsonValue *OsaHandleTaskMemoryAccessRestore(JsonValue *params);
JsonValue *OsaHandleTaskRegisterRead(JsonValue *params);
JsonValue *OsaHandleTaskRegisterWrite(JsonValue *params);
JsonValue *OsaHandleTaskAddressTranslate(JsonValue *params);
JsonValue *OsaHandleTaskNameGet(JsonValue *params);
JsonValue *OsaHandleTaskStatusGet(JsonValue *params);
JsonValue *OsaHandleTaskExecGet(JsonValue *params);
JsonValue *OsaHandleTaskCpuGet(JsonValue *params);
JsonValue *OsaHandleTaskAddressSpaceGet(JsonValue *params);
JsonValue *OsaHandleTaskRelocatableGet(JsonValue *params);
JsonValue *OsaHandleTaskSymTabGet(JsonValue *params);
JsonValue *OsaHandleCurrentTaskGet(JsonValue *params);
JsonValue *OsaHandleTaskInKernelCheck(JsonValue *params);
JsonValue *OsaHandleTaskInCurrentAddressSpaceCheck(JsonValue *params);
JsonValue *OsaHandleTaskIsHiddenCheck(JsonValue *params);
JsonValue *OsaHandleTaskLsoGet(JsonValue *params);
JsonValue *OsaHandleTaskTksaGet(JsonValue *params);
JsonValue *OsaHandleAddressSpaceNameGet(JsonValue *params);
JsonValue *OsaHandlePoll(JsonValue *params);
JsonValue *OsaHandleTargetNotify(JsonValue *params);
JsonValue *OsaHandleOsaCmd_Execute(JsonValue *params);
JsonValue *OsaHandleGuiObjectCheck(JsonValue *params);
JsonValue *OsaHandleObjectChangedCheck(JsonValue *params);
JsonValue *OsaHandleLifeCycleCountsGet(JsonValue *params);
JsonValue *OsaHandlePageTableGet(JsonValue *params);
JsonValue *OsaHandleMessageInject(JsonValue *params);
JsonValue *OsaHandleKernelMemoryRegionsGet(JsonValue *params);
JsonValue *OsaHandleHistoryLogDump(JsonValue *params);
JsonValue *OsaHandleExit(JsonValue *params);
