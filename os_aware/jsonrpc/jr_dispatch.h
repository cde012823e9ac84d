// The JSON-RPC dispatcher: one request text in, one response text out, through method bindings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_aware/command_registry/osa_export.h"
#include "simple_json/json.h"

// Takes the borrowed "params" value; returns a new result value owned by the caller.
typedef JsonValue *(*MethodHandler)(JsonValue *params);

// Creating again starts over with empty bindings. Binding before creating creates them.
void JrBindingsCreate();
// Drops the bindings, so that requests are answered "no method bindings found" again.
void JrBindingsDestroy();
void JrBindMethod(const char *name, MethodHandler handler);

// Response texts, newly allocated (gen_free). Both free the request tree first; the error
// response frees the id after writing it, the result response the result and then the id.
char *JrErrorResponse(int32_t code, const char *message, JsonValue *id, JsonValue *request);
char *JrResultResponse(JsonValue *result, JsonValue *id, JsonValue *request);

// The dispatcher. The returned text stays valid until the next call (nested calls included);
// callers never free it. Never absent.
OSA_EXPORT const char *OSA_Client_CmdParser(const char *request);
// The same, with the response's length in *length.
const char *JrDispatch(const char *request, size_t *length);
// The dispatcher for a request the caller has already read without error (the tree is taken
// over); the response and its length as from JrDispatch.
const char *JrDispatchParsed(JsonValue *request, size_t *length);
