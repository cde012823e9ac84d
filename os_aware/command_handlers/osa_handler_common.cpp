// Steps shared by the command handlers: the request frame, member and array helpers.
#include "os_aware/command_handlers/osa_handler_common.h"

#include "os_aware/command_handlers/osa_handler_keys.h"
#include "base/gen.h"

JsonValue *OsaHandlerRun(JsonValue *params, OsaHandlerBody body, int32_t slot) {
    JsonValue *result = json_new_object();
    OSA_ServiceCntx *context = OsaContextEnter(params, result);
    if (!context) {
        json_object_add_int32(result, OsaKey::ret, OSA_STATUS_FAILED);
        return result;
    }
    // "return" goes in while the guard still holds: ending it may make an outer request on the
    // same context current again.
    ContextGuard guard(context);
    OsaCall call{params, result, context, slot};
    int32_t status = body(&call);
    json_object_add_int32(result, OsaKey::ret, status);
    return result;
}

bool OsaMemberAsUint64(const JsonValue *params, const char *name, uint64_t *value) {
    int64_t signedValue;
    if (!json_object_get_int64(params, name, &signedValue)) {
        return false;
    }
    *value = static_cast<uint64_t>(signedValue);
    return true;
}

int32_t OsaInt32OrDefault(const JsonValue *params, const char *name, int32_t defaultValue) {
    int32_t value = defaultValue;
    json_object_get_int32(params, name, &value);
    return value;
}

bool OsaInt32NonZero(const JsonValue *params, const char *name) {
    return OsaInt32OrDefault(params, name, 0) != 0;
}

void OsaContextFlagPut(OSA_ServiceCntx *context, uint32_t flag, bool on) {
    context->flags &= ~flag;
    if (on) {
        context->flags |= flag;
    }
}

bool OsaTextAdd(JsonValue *object, const char *name, const char *text) {
    return json_object_add_string(object, name, text ? text : "");
}

uint64_t OsaValueBits(const OSA_Value *value) {
    return value->value.u64;
}

// Counts that a JSON array can hold; anything else is refused before a block is made for it.
static bool OsaArrayCountUsable(int64_t n) {
    return n >= 0 && n <= int64_t(UINT32_MAX);
}

// A new array of the n values; null when n cannot be an array's count or appending fails.
template <typename Element>
static JsonValue *OsaArrayNew(const Element *values, int64_t n,
                              bool (*append)(JsonValue *, const Element *, uint32_t)) {
    if (!OsaArrayCountUsable(n)) {
        return nullptr;
    }
    JsonValue *array = json_new_array();
    if (n != 0 && !append(array, values, uint32_t(n))) {
        json_free(array);
        return nullptr;
    }
    return array;
}

static JsonValue *OsaArrayNewInt32s(const int32_t *values, int64_t n) {
    return OsaArrayNew(values, n, json_array_append_int32s);
}

JsonValue *OsaArrayNewUint64s(const uint64_t *values, int64_t n) {
    return OsaArrayNew(values, n, json_array_append_uint64s);
}

JsonValue *OsaArrayNewStrings(const char *const *values, int64_t n) {
    return OsaArrayNew(values, n, json_array_append_strings);
}

JsonValue *OsaArrayNewValues(const OSA_Value *values, int64_t n) {
    if (!OsaArrayCountUsable(n) || (n > 0 && !values)) {
        return nullptr;
    }
    uint64_t *bits = n > 0 ? static_cast<uint64_t *>(gen_alloc(size_t(n), sizeof *bits)) : nullptr;
    for (int64_t i = 0; i < n; i++) {
        bits[i] = OsaValueBits(&values[i]);
    }
    JsonValue *array = OsaArrayNewUint64s(bits, n);
    gen_free(bits);
    return array;
}

static bool OsaArrayAdd(JsonValue *object, const char *name, JsonValue *array) {
    if (!array) {
        return false;
    }
    if (!json_object_add(object, name, array)) {
        json_free(array);
        return false;
    }
    return true;
}

bool OsaArrayAddInt32s(JsonValue *object, const char *name, const int32_t *values, int64_t n) {
    return OsaArrayAdd(object, name, OsaArrayNewInt32s(values, n));
}

bool OsaArrayAddUint64s(JsonValue *object, const char *name, const uint64_t *values, int64_t n) {
    return OsaArrayAdd(object, name, OsaArrayNewUint64s(values, n));
}

bool OsaArrayAddStrings(JsonValue *object, const char *name, const char *const *values, int64_t n) {
    return OsaArrayAdd(object, name, OsaArrayNewStrings(values, n));
}

bool OsaArrayAddValues(JsonValue *object, const char *name, const OSA_Value *values, int64_t n) {
    return OsaArrayAdd(object, name, OsaArrayNewValues(values, n));
}

// The member when it is an array of at least n elements. Checked before the block is made, so
// that a count from the request cannot ask for more memory than the request itself carries.
static const JsonValue *OsaArrayMemberLongEnough(const JsonValue *object, const char *name,
                                                 int64_t n) {
    JsonValue *member = nullptr;
    if (!json_object_get(object, name, &member) || member->kind != JSON_ARRAY ||
        int64_t(member->count) < n) {
        return nullptr;
    }
    return member;
}

// The first n elements of the array member into a new block (none when n is not positive).
template <typename Element>
static bool OsaArrayRead(const JsonValue *object, const char *name, int64_t n, Element **block,
                         bool (*get)(const JsonValue *, uint32_t, Element *, uint32_t)) {
    *block = nullptr;
    if (n <= 0) {
        return true;
    }
    const JsonValue *member = OsaArrayMemberLongEnough(object, name, n);
    if (!member) {
        return false;
    }
    *block = static_cast<Element *>(gen_alloc(size_t(n), sizeof **block));
    return get(member, 0, *block, uint32_t(n));
}

bool OsaArrayReadInt32s(const JsonValue *object, const char *name, int64_t n, int32_t **block) {
    return OsaArrayRead(object, name, n, block, json_array_get_int32s);
}

bool OsaArrayReadUint64s(const JsonValue *object, const char *name, int64_t n, uint64_t **block) {
    return OsaArrayRead(object, name, n, block, json_array_get_uint64s);
}
