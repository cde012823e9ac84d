// Steps shared by the command handlers: the request frame, slot calls, member and array helpers.
#pragma once

#include <cstdint>

#include "os_aware/service_context/osa_context.h"
#include "os_aware/command_registry/osa_ops.h"
#include "simple_json/json.h"

// The command layer's own failure: no context, a required member missing, a result member that
// could not be added.
constexpr int32_t OSA_STATUS_FAILED = 1;

// One request being handled: its borrowed parameters, the result being built, its context and
// the slot of its method.
struct OsaCall {
    JsonValue *params;
    JsonValue *result;
    OSA_ServiceCntx *context;
    int32_t slot;
};

// A handler's own part: reads its members, calls its slot, adds its result members and returns
// the status that goes into "return". It adds nothing when a required member is missing.
typedef int32_t (*OsaHandlerBody)(OsaCall *call);

// The frame every handler but OsaInit, OsaCleanup, HistoryLogDump and Exit runs in: creates the
// result, enters the request's context (none: "return" 1 alone), holds a guard while the body
// runs and adds "return" last, before the guard ends.
JsonValue *OsaHandlerRun(JsonValue *params, OsaHandlerBody body, int32_t slot);

// The handler of a method whose body runs in the shared frame: what the command table binds.
template <int32_t Slot, OsaHandlerBody Body> JsonValue *OsaFramedHandler(JsonValue *params) {
    return OsaHandlerRun(params, Body, Slot);
}

// Calls a slot that takes the context, its kernelInfo and kernelData first; an empty slot counts
// as a slot that answered 0 and filled nothing.
template <typename Slot, typename... Args>
int32_t OsaSlotCall(const OsaCall *call, Slot slot, Args... args) {
    if (!slot) {
        return 0;
    }
    OSA_ServiceCntx *context = call->context;
    return slot(context, &context->kernelInfo, context->kernelData, args...);
}

// Calls the slot of the request's own method, of type Slot: what bodies shared by several methods
// use.
template <typename Slot, typename... Args>
int32_t OsaMethodSlotCall(const OsaCall *call, Args... args) {
    return OsaSlotCall(call, OsaSlotGet<Slot>(OSA_ClientOpsTable, call->slot), args...);
}

// A status that becomes the command layer's failure when a result member was not added.
inline int32_t OsaStatusAfterAdd(int32_t status, bool added) {
    return added ? status : OSA_STATUS_FAILED;
}

// A signed 64-bit member handed on as unsigned, as identifiers and addresses travel.
bool OsaMemberAsUint64(const JsonValue *params, const char *name, uint64_t *value);
// A signed 32-bit member, or the default when it is missing or not an integer.
int32_t OsaInt32OrDefault(const JsonValue *params, const char *name, int32_t defaultValue);
// True when the member is a non-zero signed 32-bit integer.
bool OsaInt32NonZero(const JsonValue *params, const char *name);
// Clears a bit of the context's flags, then sets it when on.
void OsaContextFlagPut(OSA_ServiceCntx *context, uint32_t flag, bool on);

// A text member: the text, or "" when there is none.
bool OsaTextAdd(JsonValue *object, const char *name, const char *text);
// The 64 bits of a typed value (type 7 keeps its low half first, as the integer types do).
uint64_t OsaValueBits(const OSA_Value *value);
// True when the value carries a text that its receiver is to free.
inline bool OsaValueHoldsText(const OSA_Value *value) {
    return value->type == OSA_VALUE_TEXT;
}

// Array members. Each builds an array of n values and adds it under the name; n of 0 adds an
// empty array (the values may then be absent). On failure (a negative or oversized n, absent
// values for n above 0, a failed append or add) the array is freed and false is returned.
bool OsaArrayAddInt32s(JsonValue *object, const char *name, const int32_t *values, int64_t n);
bool OsaArrayAddUint64s(JsonValue *object, const char *name, const uint64_t *values, int64_t n);
bool OsaArrayAddStrings(JsonValue *object, const char *name, const char *const *values, int64_t n);
// The 64 bits of each value.
bool OsaArrayAddValues(JsonValue *object, const char *name, const OSA_Value *values, int64_t n);
// The same arrays as new nodes (absent on failure), for arrays held in arrays.
JsonValue *OsaArrayNewUint64s(const uint64_t *values, int64_t n);
JsonValue *OsaArrayNewStrings(const char *const *values, int64_t n);
JsonValue *OsaArrayNewValues(const OSA_Value *values, int64_t n);

// Reading an array member into a new zero-filled block of n entries. n of 0 or less: the block
// is absent and the read succeeds. Fails when the member is missing, not an array, shorter than
// n, or one of its first n elements has the wrong kind. *block is set in every case and belongs
// to the caller, who frees it with gen_free.
bool OsaArrayReadInt32s(const JsonValue *object, const char *name, int64_t n, int32_t **block);
bool OsaArrayReadUint64s(const JsonValue *object, const char *name, int64_t n, uint64_t **block);
