// Handlers not written yet: each answers { "return" : 1 } until its real handler replaces it.
#include "os_aware/osa_handlers.h"

// Gives every handler below the same fixed answer: a new object, built afresh on each call, whose
// ownership passes to the caller. The handlers read no parameters, call no module slot and share
// no state, so they can run in any order and any number of times.
static JsonValue *OsaPendingHandler() {
    JsonValue *result = json_new_object();
    // The member carries the status, and 1 is the value for a failed method, so a caller that
    // checks it first never takes the answer for a real one.
    json_object_add_int32(result, "return", 1);
    return result;
}

// The parameter has no name because nothing reads it. It is only borrowed from the request, so it
// is not freed here either.
JsonValue *OsaHandleOsaCleanup(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTargetInit(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTargetCleanup(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleObjectListInit(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleObjectListCleanup(JsonValue *) {
    return OsaPendingHandler();
}
// Fails on the very first step, so a walk over an object list ends without an object.
JsonValue *OsaHandleObjectListNext(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleObjectListAttribute(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskMemoryAccessSetup(JsonValue *) {
    return OsaPendingHandler();
}
// Nothing was changed by the setup handler above, so there is nothing to put back.
JsonValue *OsaHandleTaskMemoryAccessRestore(JsonValue *) {
    return OsaPendingHandler();
}
// The answer has no "value" member, only the status.
JsonValue *OsaHandleTaskRegisterRead(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskRegisterWrite(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskAddressTranslate(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskNameGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskStatusGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskExecGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskCpuGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskAddressSpaceGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskRelocatableGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskSymTabGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleCurrentTaskGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskInKernelCheck(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskInCurrentAddressSpaceCheck(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskIsHiddenCheck(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskLsoGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTaskTksaGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleAddressSpaceNameGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandlePoll(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleTargetNotify(JsonValue *) {
    return OsaPendingHandler();
}
// The underscore belongs to the method name, which the header's macro pastes behind OsaHandle; the
// definition has to match that spelling.
JsonValue *OsaHandleOsaCmd_Execute(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleGuiObjectCheck(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleObjectChangedCheck(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleLifeCycleCountsGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandlePageTableGet(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleMessageInject(JsonValue *) {
    return OsaPendingHandler();
}
JsonValue *OsaHandleKernelMemoryRegionsGet(JsonValue *) {
    return OsaPendingHandler();
}
// A real handler has to replace the definition here, not join it, because two definitions of one
// such function do not link.
JsonValue *OsaHandleHistoryLogDump(JsonValue *) {
    return OsaPendingHandler();
}
