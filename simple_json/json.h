// The plugin's JSON tree, reader and compact writer: integers only, ordered members, byte texts.
#pragma once

#include <cstddef>
#include <cstdint>

// Ownership rule: a container owns everything below it; adders, setters and appends take
// ownership of the value only when they succeed; getters hand out borrowed pointers that
// stay valid while the container holds the value.

enum JsonKind : int32_t {
    JSON_NULL = 0,
    JSON_BOOLEAN = 1,
    JSON_INTEGER = 2,
    JSON_STRING = 3,
    JSON_OBJECT = 4,
    JSON_ARRAY = 5,
};

struct JsonMember;
struct JsonValue;

union JsonPayload {
    int64_t integer;      // JSON_BOOLEAN (0 or non-zero) and JSON_INTEGER
    char *text;           // JSON_STRING, may be absent
    JsonMember **members; // JSON_OBJECT slots
    JsonValue **elements; // JSON_ARRAY slots
};

// A string node's text may share the node's block: read it, never free or replace it directly.
struct JsonValue {
    int32_t kind;
    JsonPayload payload;
    uint32_t count;
    uint32_t capacity;
};

// The name lives in the member's own block: never free or replace it directly. Its length is
// kept so that a lookup compares lengths before any byte.
struct JsonMember {
    char *name;
    JsonValue *value;
    size_t nameLength;
};

// The block a JsonOutput starts with; it grows by doubling from there.
constexpr size_t kJsonOutputFirstCapacity = 256;

// A growable byte text that the writer appends to and the reader reports errors in. The
// holder owns it: start with JsonOutput out{}; release with json_output_free.
struct JsonOutput {
    char *text;      // NUL-terminated once anything was appended; absent before
    size_t length;   // bytes before the NUL
    size_t capacity; // bytes allocated
};

// Makes room for extra more bytes plus the NUL, doubling the block as often as needed.
void json_output_reserve(JsonOutput *out, size_t extra);
void json_output_append(JsonOutput *out, const char *bytes, size_t length);
void json_output_append_text(JsonOutput *out, const char *text);
// Appends printf-style formatted text ("I64" accepted as the 64-bit length modifier).
void json_output_printf(JsonOutput *out, const char *format, ...);
void json_output_clear(JsonOutput *out);             // keeps the block, length 0
const char *json_output_text(const JsonOutput *out); // "" when nothing was appended
char *json_output_take(JsonOutput *out);             // hands the text (gen_free) over, empties out
void json_output_free(JsonOutput *out);

// Constructors: each returns a new node owned by the caller.
JsonValue *json_new_null();
JsonValue *json_new_boolean(int32_t value);
JsonValue *json_new_integer(int64_t value);
JsonValue *json_new_string(const char *text);
JsonValue *json_new_string_owned(char *text); // takes over a gen_alloc'd text
JsonValue *json_new_array();
JsonValue *json_new_object();
void json_free(JsonValue *value);

// Objects.
bool json_object_add(JsonValue *object, const char *name, JsonValue *value);
int32_t json_object_find(const JsonValue *object, const char *name);
bool json_object_get(const JsonValue *object, const char *name, JsonValue **value);
bool json_object_take(JsonValue *object, const char *name, JsonValue **value);
bool json_object_set(JsonValue *object, const char *name, JsonValue *value);

bool json_object_add_int64(JsonValue *object, const char *name, int64_t value);
bool json_object_add_uint64(JsonValue *object, const char *name, uint64_t value);
bool json_object_add_int32(JsonValue *object, const char *name, int32_t value);
bool json_object_add_uint32(JsonValue *object, const char *name, uint32_t value);
bool json_object_add_uint16(JsonValue *object, const char *name, uint16_t value);
bool json_object_add_uint8(JsonValue *object, const char *name, uint8_t value);
bool json_object_add_boolean(JsonValue *object, const char *name, int32_t value);
bool json_object_add_string(JsonValue *object, const char *name, const char *text);
bool json_object_add_null(JsonValue *object, const char *name);

bool json_object_get_int64(const JsonValue *object, const char *name, int64_t *value);
bool json_object_get_uint64(const JsonValue *object, const char *name, uint64_t *value);
bool json_object_get_int32(const JsonValue *object, const char *name, int32_t *value);
bool json_object_get_uint32(const JsonValue *object, const char *name, uint32_t *value);
bool json_object_get_int16(const JsonValue *object, const char *name, int16_t *value);
bool json_object_get_uint16(const JsonValue *object, const char *name, uint16_t *value);
bool json_object_get_int8(const JsonValue *object, const char *name, int8_t *value);
bool json_object_get_uint8(const JsonValue *object, const char *name, uint8_t *value);
bool json_object_get_boolean(const JsonValue *object, const char *name, int32_t *value);
bool json_object_get_string(const JsonValue *object, const char *name, const char **text);

// Arrays.
bool json_array_append(JsonValue *array, JsonValue *value);

bool json_array_append_int8s(JsonValue *array, const int8_t *values, uint32_t count);
bool json_array_append_uint8s(JsonValue *array, const uint8_t *values, uint32_t count);
bool json_array_append_int16s(JsonValue *array, const int16_t *values, uint32_t count);
bool json_array_append_int32s(JsonValue *array, const int32_t *values, uint32_t count);
bool json_array_append_uint32s(JsonValue *array, const uint32_t *values, uint32_t count);
bool json_array_append_int64s(JsonValue *array, const int64_t *values, uint32_t count);
bool json_array_append_uint64s(JsonValue *array, const uint64_t *values, uint32_t count);
bool json_array_append_booleans(JsonValue *array, const uint8_t *values, uint32_t count);
bool json_array_append_strings(JsonValue *array, const char *const *values, uint32_t count);

bool json_array_get_int8s(const JsonValue *array, uint32_t start, int8_t *values, uint32_t count);
bool json_array_get_uint8s(const JsonValue *array, uint32_t start, uint8_t *values, uint32_t count);
bool json_array_get_int16s(const JsonValue *array, uint32_t start, int16_t *values, uint32_t count);
bool json_array_get_int32s(const JsonValue *array, uint32_t start, int32_t *values, uint32_t count);
bool json_array_get_uint32s(const JsonValue *array, uint32_t start, uint32_t *values,
                            uint32_t count);
bool json_array_get_int64s(const JsonValue *array, uint32_t start, int64_t *values, uint32_t count);
bool json_array_get_uint64s(const JsonValue *array, uint32_t start, uint64_t *values,
                            uint32_t count);
bool json_array_get_booleans(const JsonValue *array, uint32_t start, uint8_t *values,
                             uint32_t count);
bool json_array_get_strings(const JsonValue *array, uint32_t start, const char **values,
                            uint32_t count);

// Reader and writer.
// Arrays and objects may nest at most this deep in a text the reader accepts.
constexpr uint32_t kJsonMaxNesting = 1000;
// On success the error text is emptied and the caller owns the tree; on failure the result is
// absent and the error text holds one or more "Error: " lines joined by line feeds.
JsonValue *json_parse(const char *text, JsonOutput *error);
void json_write(JsonOutput *out, const JsonValue *value);
void json_write_string(JsonOutput *out, const char *text);
void json_write_integer(JsonOutput *out, int64_t value);
// An object's text written member by member, without a tree, laid out exactly as json_write
// lays out the object with the same members: begin, the members (first true for the first),
// end. A null text is written as json_write writes a string node without text.
void json_write_object_begin(JsonOutput *out);
void json_write_member_integer(JsonOutput *out, bool first, const char *name, int64_t value);
void json_write_member_string(JsonOutput *out, bool first, const char *name, const char *text);
void json_write_object_end(JsonOutput *out);
