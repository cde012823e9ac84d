// The JSON-RPC dispatcher: request text in, envelope checks, bound handler, response text out.
#include <cstring>

#include "os_aware/jsonrpc/jr_dispatch.h"
#include "base/gen.h"
#include "simple_json/json_holders.h"

namespace {
struct MethodBinding {
    char *name;
    size_t length;
    MethodHandler handler;
};

// Sorted by name length, then by bytes, unique names; searched by halving. Every method name
// starts "OSA_Client_", so comparing lengths first settles most steps without reading a byte.
struct MethodBindings {
    MethodBinding *entries;
    uint32_t count;
    uint32_t capacity;
};

MethodBindings *bindings = nullptr;
// The last response: valid until the next dispatch, nested ones included. Its block is reused
// from response to response; a response is written only after its handler has returned, so a
// nested dispatch inside the handler is done with the slot by then.
JsonOutput responseSlot{};

enum JrError {
    JR_PARSE_ERROR,
    JR_NOT_AN_OBJECT,
    JR_MISSING_ID,
    JR_BAD_ID_TYPE,
    JR_MISSING_METHOD,
    JR_MISSING_PARAMS,
    JR_NO_BINDINGS,
    JR_UNKNOWN_METHOD,
};

struct JrErrorEntry {
    int32_t code;
    const char *message; // absent: the reader's own error text
};

const JrErrorEntry kJrErrors[] = {
    {-32700, nullptr},
    {-32600, "expected object at top level"},
    {-32602, "missing request id"},
    {-32602, "invalid request id type"},
    {-32600, "missing message name"},
    {-32602, "missing argument list"},
    {-32603, "no method bindings found"},
    {-32601, "unknown message"},
};
static_assert(sizeof kJrErrors / sizeof kJrErrors[0] == JR_UNKNOWN_METHOD + 1);

void WriteError(JsonOutput *out, int32_t code, const char *message, JsonValue *id,
                JsonValue *request) {
    json_free(request);
    json_output_printf(
        out, "{ \"jsonrpc\" : \"2.0\", \"error\" : { \"code\" : %d, \"message\" : ", code);
    json_write_string(out, message);
    json_output_append_text(out, "}, \"id\" : ");
    json_write(out, id);
    json_output_append_text(out, " }");
    json_free(id);
}

void WriteResult(JsonOutput *out, JsonValue *result, JsonValue *id, JsonValue *request) {
    json_free(request);
    json_output_append_text(out, "{ \"jsonrpc\" : \"2.0\", \"result\" : ");
    json_write(out, result);
    json_free(result);
    json_output_append_text(out, ", \"id\" : ");
    json_write(out, id);
    json_free(id);
    json_output_append_text(out, " }");
}

// The response slot, emptied for the response about to be written.
JsonOutput *NewResponse() {
    json_output_clear(&responseSlot);
    return &responseSlot;
}

void Fail(JrError error, JsonValue *id, JsonValue *request) {
    WriteError(NewResponse(), kJrErrors[error].code, kJrErrors[error].message, id, request);
}

int CompareBinding(const MethodBinding &binding, const char *name, size_t length) {
    if (binding.length != length)
        return binding.length < length ? -1 : 1;
    return memcmp(binding.name, name, length);
}

// The index of the name, or where it would go (with *found false).
uint32_t FindBinding(const MethodBindings *bindings, const char *name, bool *found) {
    size_t length = strlen(name);
    uint32_t low = 0;
    uint32_t high = bindings->count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        int order = CompareBinding(bindings->entries[middle], name, length);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *found = false;
    return low;
}

void FreeBindings(MethodBindings *bindings) {
    if (bindings == nullptr)
        return;
    for (uint32_t i = 0; i < bindings->count; ++i)
        gen_free(bindings->entries[i].name);
    gen_free(bindings->entries);
    gen_free(bindings);
}

// Everything after a successful parse, written into the response slot; request is the whole tree
// or absent.
void Dispatch(JsonValue *request) {
    if (request == nullptr || request->kind != JSON_OBJECT)
        return Fail(JR_NOT_AN_OBJECT, nullptr, request);
    JsonValue *id = nullptr;
    if (!json_object_take(request, "id", &id))
        return Fail(JR_MISSING_ID, nullptr, request);
    if (id->kind != JSON_NULL && id->kind != JSON_INTEGER && id->kind != JSON_STRING)
        return Fail(JR_BAD_ID_TYPE, id, request);
    const char *method = nullptr;
    if (!json_object_get_string(request, "method", &method) || method == nullptr)
        return Fail(JR_MISSING_METHOD, id, request);
    JsonValue *params = nullptr;
    if (!json_object_get(request, "params", &params))
        return Fail(JR_MISSING_PARAMS, id, request);
    if (bindings == nullptr)
        return Fail(JR_NO_BINDINGS, id, request);
    bool found = false;
    uint32_t index = FindBinding(bindings, method, &found);
    if (!found)
        return Fail(JR_UNKNOWN_METHOD, id, request);
    JsonValue *result = bindings->entries[index].handler(params);
    WriteResult(NewResponse(), result, id, request);
}
} // namespace

void JrBindingsCreate() {
    FreeBindings(bindings);
    bindings = static_cast<MethodBindings *>(gen_alloc(1, sizeof(MethodBindings)));
}

void JrBindingsDestroy() {
    FreeBindings(bindings);
    bindings = nullptr;
}

void JrBindMethod(const char *name, MethodHandler handler) {
    if (name == nullptr || handler == nullptr)
        return;
    if (bindings == nullptr)
        JrBindingsCreate();
    bool found = false;
    uint32_t index = FindBinding(bindings, name, &found);
    if (found) {
        bindings->entries[index].handler = handler;
        return;
    }
    if (bindings->count == bindings->capacity) {
        uint32_t capacity = bindings->capacity != 0 ? bindings->capacity * 2 : 64;
        bindings->entries = static_cast<MethodBinding *>(
            gen_realloc(bindings->entries, static_cast<int64_t>(capacity) * sizeof(MethodBinding)));
        bindings->capacity = capacity;
    }
    memmove(bindings->entries + index + 1, bindings->entries + index,
            (bindings->count - index) * sizeof(MethodBinding));
    bindings->entries[index] = MethodBinding{gen_strdup(name), strlen(name), handler};
    bindings->count++;
}

char *JrErrorResponse(int32_t code, const char *message, JsonValue *id, JsonValue *request) {
    JsonOutput out{};
    WriteError(&out, code, message, id, request);
    return json_output_take(&out);
}

char *JrResultResponse(JsonValue *result, JsonValue *id, JsonValue *request) {
    JsonOutput out{};
    WriteResult(&out, result, id, request);
    return json_output_take(&out);
}

namespace {
const char *StoredResponse(size_t *length) {
    if (length != nullptr)
        *length = responseSlot.length;
    return json_output_text(&responseSlot);
}
} // namespace

const char *JrDispatchParsed(JsonValue *request, size_t *length) {
    Dispatch(request);
    return StoredResponse(length);
}

const char *JrDispatch(const char *request, size_t *length) {
    JsonBuffer error;
    JsonValue *tree = json_parse(request, error.get());
    if (error.length() == 0)
        return JrDispatchParsed(tree, length);
    WriteError(NewResponse(), kJrErrors[JR_PARSE_ERROR].code, error.text(), nullptr, tree);
    return StoredResponse(length);
}

const char *OSA_Client_CmdParser(const char *request) {
    return JrDispatch(request, nullptr);
}
