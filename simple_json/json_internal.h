// Library-internal operations shared by the JSON value tree and the reader.
#pragma once

#include <cstddef>

#include "simple_json/json.h"

// json_object_set for a name given as bytes and length (no NUL needed), so the reader can name
// members straight from its input text.
bool json_object_set_bytes(JsonValue *object, const char *name, size_t length, JsonValue *value);

// A JSON_STRING node holding a copy of the bytes; a short text shares the node's block.
JsonValue *json_new_string_bytes(const char *bytes, size_t length);
