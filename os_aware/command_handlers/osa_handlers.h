// The handlers of the 38 OSA_Client_* methods: the bodies run in the shared request frame and the
// handlers with a frame of their own, as the method list names them.
#pragma once

#include "os_aware/command_handlers/osa_handler_common.h"
#include "simple_json/json.h"

// Bodies take the request being handled and return the status for "return"; the handlers take
// the request's borrowed "params" and return the new result object. A body shared by several
// methods is declared once per method, which the language allows.
#define OSA_METHOD(name, type, row, body) int32_t body(OsaCall *call);
#define OSA_METHOD_OWN(name, type, row) JsonValue *OsaHandle##name(JsonValue *params);
#include "os_aware/command_registry/osa_methods.def"
