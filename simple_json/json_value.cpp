// The JSON value tree: constructors, release, object members and array elements.
#include <cstring>

#include "simple_json/json.h"
#include "simple_json/json_block_cache.h"
#include "simple_json/json_internal.h"
#include "base/gen.h"

namespace {
// Builds, searches and frees a tree of tagged nodes. Objects and arrays hold a growable array of
// pointers, with count slots in use out of capacity, and own what the slots point to. Short
// strings and members with short names are single cached blocks while longer ones come from the
// heap, so the freeing code must reach the same choice as the code that allocated. A function that
// is handed a node to store takes it over only when it returns true, and plain lookups return
// pointers that still belong to the tree.
constexpr uint32_t kFirstSlots = 4;
// Doubling beyond this would overflow the 32-bit slot count.
constexpr uint32_t kMaxSlots = 0x80000000u;

// The member's block size follows from its name, which lives in the same block.
void FreeMember(JsonMember *member) {
    // Must stay the same test as in AddBytes. With a 24-byte record, a 39-byte name gives 24 + 39
    // + 1 = 64 and fits the cached block; a 40-byte name gives 65 and came from the heap.
    if (sizeof(JsonMember) + member->nameLength + 1 <= json_block_size(JSON_BLOCK_MEMBER))
        json_block_free(JSON_BLOCK_MEMBER, member);
    else
        gen_free(member);
}

// Slot arrays still at their first size go back to the cache; grown ones to the heap.
void FreeSlots(JsonValue *container) {
    if (container->capacity == kFirstSlots)
        json_block_free(JSON_BLOCK_SLOTS, container->payload.elements);
    else
        gen_free(container->payload.elements);
}

// Where a short text sits when it shares its string node's block.
char *InlineText(JsonValue *node) {
    // The first byte after the node. json_free compares the text pointer with this address to
    // recognise a shared block.
    return reinterpret_cast<char *>(node + 1);
}

// The block is zero-filled, so count, capacity and payload start at zero and callers set only what
// differs.
JsonValue *NewNode(int32_t kind) {
    JsonValue *node = static_cast<JsonValue *>(json_block_alloc(JSON_BLOCK_NODE));
    node->kind = kind;
    return node;
}

JsonValue *NewContainer(int32_t kind) {
    JsonValue *node = NewNode(kind);
    // Both slot kinds are pointers, so one allocation size serves objects and arrays.
    static_assert(kFirstSlots * sizeof(void *) == 4 * sizeof(void *));
    node->payload.elements = static_cast<JsonValue **>(json_block_alloc(JSON_BLOCK_SLOTS));
    // This value also records that the slots are a cached block, which FreeSlots relies on.
    node->capacity = kFirstSlots;
    return node;
}

// Accepts null, so the callers can test a lookup result without checking it first.
bool IsKind(const JsonValue *value, int32_t kind) {
    return value != nullptr && value->kind == kind;
}

// Makes room for one more slot; the new capacity is recorded only once the block is there.
bool GrowSlots(JsonValue *container) {
    // Both kinds of container grow only when full: the fifth entry turns 4 slots into 8.
    if (container->count < container->capacity)
        return true;
    if (container->capacity >= kMaxSlots)
        return false;
    uint32_t capacity = container->capacity != 0 ? container->capacity * 2 : kFirstSlots;
    void **slots = static_cast<void **>(
        gen_realloc(container->payload.elements, static_cast<int64_t>(capacity) * sizeof(void *)));
    // Clears only the added half, slots 4 to 7 in the step from 4 to 8; the earlier ones keep
    // their pointers.
    memset(slots + container->capacity, 0, (capacity - container->capacity) * sizeof(void *));
    container->payload.elements = reinterpret_cast<JsonValue **>(slots);
    container->capacity = capacity;
    return true;
}

// Searches from the front and returns the first match, or -1. The length is compared before the
// bytes, so names that merely share a beginning do not match and memcmp stays within both names.
int32_t FindBytes(const JsonValue *object, const char *name, size_t length) {
    for (uint32_t i = 0; i < object->count; ++i) {
        const JsonMember *member = object->payload.members[i];
        if (member != nullptr && member->nameLength == length &&
            memcmp(member->name, name, length) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Appends without looking for an existing member of that name. It fails only before anything is
// allocated for the member, so the value then still belongs to the caller.
bool AddBytes(JsonValue *object, const char *name, size_t length, JsonValue *value) {
    if (!GrowSlots(object))
        return false;
    // The name shares the member's block: one allocation per member instead of two.
    size_t bytes = sizeof(JsonMember) + length + 1;
    // Every byte read later is set here, so a recycled block needs no zero fill.
    JsonMember *member = static_cast<JsonMember *>(
        bytes <= json_block_size(JSON_BLOCK_MEMBER) ? json_block_alloc_unfilled(JSON_BLOCK_MEMBER)
                                                    : gen_alloc(1, bytes));
    // The name points into the member's own block, so the two are freed together and the member
    // must not be copied elsewhere byte by byte.
    member->name = reinterpret_cast<char *>(member + 1);
    memcpy(member->name, name, length);
    member->name[length] = '\0';
    // FreeMember works out the block's size from this length, so it must not change while the
    // member exists.
    member->nameLength = length;
    member->value = value;
    object->payload.members[object->count++] = member;
    return true;
}

// The member's value, or absent when the object has no member of that name.
JsonValue *Member(const JsonValue *object, const char *name) {
    JsonValue *value = nullptr;
    return json_object_get(object, name, &value) ? value : nullptr;
}

// Leaves the output untouched unless the member exists and is an integer; a boolean is not
// accepted as one.
bool GetInteger(const JsonValue *object, const char *name, int64_t *value) {
    if (value == nullptr)
        return false;
    JsonValue *member = Member(object, name);
    if (!IsKind(member, JSON_INTEGER))
        return false;
    *value = member->payload.integer;
    return true;
}

// Keeps the low bits without a range check: a stored 300 read as uint8_t gives 300 - 256 = 44.
template <typename T> bool GetTruncated(const JsonValue *object, const char *name, T *value) {
    int64_t whole;
    if (value == nullptr || !GetInteger(object, name, &whole))
        return false;
    *value = static_cast<T>(whole);
    return true;
}

// Appends one node made from each value, in order.
template <typename T, typename Make>
bool AppendEach(JsonValue *array, const T *values, uint32_t count, Make make) {
    // Null values are refused even for a count of 0, while a count of 0 with a valid pointer
    // succeeds and adds nothing.
    if (!IsKind(array, JSON_ARRAY) || values == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        JsonValue *element = make(values[i]);
        // A refused element still belongs to this function. Elements appended before it stay in
        // the array, so a false result can leave a partial append.
        if (!json_array_append(array, element)) {
            json_free(element);
            return false;
        }
    }
    return true;
}

// Values above the int64_t range keep their bits and come back unchanged through the uint64_t
// getter.
template <typename T> bool AppendIntegers(JsonValue *array, const T *values, uint32_t count) {
    return AppendEach(array, values, count,
                      [](T value) { return json_new_integer(static_cast<int64_t>(value)); });
}

// The elements [start, start + count) when the range is non-empty and inside the array.
JsonValue *const *ElementRange(const JsonValue *array, uint32_t start, const void *values,
                               uint32_t count) {
    if (!IsKind(array, JSON_ARRAY) || values == nullptr)
        return nullptr;
    // The sum may wrap in 32 bits: start 4294967295 with count 2 gives end 1, which the first test
    // rejects because it is not above start. The same test rejects a count of 0. With 5 elements,
    // start 2 and count 3 give end 5, which is still inside.
    uint32_t end = start + count;
    if (end <= start || end > array->count)
        return nullptr;
    return array->payload.elements + start;
}

// Stops at the first element that is not an integer; the values before it have already been
// written, so the output counts only when the result is true.
template <typename T>
bool GetIntegers(const JsonValue *array, uint32_t start, T *values, uint32_t count) {
    JsonValue *const *elements = ElementRange(array, start, values, count);
    if (elements == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!IsKind(elements[i], JSON_INTEGER))
            return false;
        values[i] = static_cast<T>(elements[i]->payload.integer);
    }
    return true;
}
} // namespace

JsonValue *json_new_null() {
    return NewNode(JSON_NULL);
}

JsonValue *json_new_boolean(int32_t value) {
    JsonValue *node = NewNode(JSON_BOOLEAN);
    // Only the low byte is kept, and it is not reduced to 0 or 1 here; the boolean getters turn
    // every non-zero value into 1.
    node->payload.integer = static_cast<uint8_t>(value);
    return node;
}

JsonValue *json_new_integer(int64_t value) {
    JsonValue *node = NewNode(JSON_INTEGER);
    node->payload.integer = value;
    return node;
}

// The bytes may contain no terminator but must not be null. With a 24-byte node, up to 39 bytes
// share its block; from 40 bytes on, the text gets a block of its own.
JsonValue *json_new_string_bytes(const char *bytes, size_t length) {
    if (sizeof(JsonValue) + length + 1 <= json_block_size(JSON_BLOCK_STRING)) {
        // Every byte read later is set here, so a recycled block needs no zero fill.
        JsonValue *node = static_cast<JsonValue *>(json_block_alloc_unfilled(JSON_BLOCK_STRING));
        node->kind = JSON_STRING;
        // The recycled block still holds old data, so the unused fields have to be cleared by
        // hand.
        node->count = 0;
        node->capacity = 0;
        node->payload.text = InlineText(node);
        memcpy(node->payload.text, bytes, length);
        node->payload.text[length] = '\0';
        return node;
    }
    // One byte more than is copied: the terminator depends on gen_alloc returning zeroed memory.
    char *text = static_cast<char *>(gen_alloc(length + 1, 1));
    memcpy(text, bytes, length);
    return json_new_string_owned(text);
}

JsonValue *json_new_string(const char *text) {
    // A null text still makes a string node, one whose text is null, and the string getters return
    // it as such.
    if (text == nullptr)
        return json_new_string_owned(nullptr);
    return json_new_string_bytes(text, strlen(text));
}

// Takes over the text, which json_free later passes to gen_free, so it must come from the matching
// allocator.
JsonValue *json_new_string_owned(char *text) {
    JsonValue *node = NewNode(JSON_STRING);
    node->payload.text = text;
    return node;
}

JsonValue *json_new_array() {
    return NewContainer(JSON_ARRAY);
}

JsonValue *json_new_object() {
    return NewContainer(JSON_OBJECT);
}

// Frees the node and everything below it, recursing once per level. The node must already be out
// of its container, or the container would free it a second time.
void json_free(JsonValue *value) {
    if (value == nullptr)
        return;
    switch (value->kind) {
    case JSON_STRING:
        // Node and text are one block of the string class here, so it goes back whole and must not
        // reach the node release at the end.
        if (value->payload.text == InlineText(value)) {
            json_block_free(JSON_BLOCK_STRING, value);
            return;
        }
        gen_free(value->payload.text);
        break;
    case JSON_OBJECT:
        for (uint32_t i = 0; i < value->count; ++i) {
            JsonMember *member = value->payload.members[i];
            if (member == nullptr)
                continue;
            // The value goes first, because the pointer to it is lost with the member.
            json_free(member->value);
            FreeMember(member);
        }
        // Reads the capacity from the node, so it has to run before the node itself is released.
        FreeSlots(value);
        break;
    case JSON_ARRAY:
        for (uint32_t i = 0; i < value->count; ++i)
            json_free(value->payload.elements[i]);
        FreeSlots(value);
        break;
    default:
        break;
    }
    json_block_free(JSON_BLOCK_NODE, value);
}

// Does not check for a member of the same name. With duplicates, lookups, replacement and removal
// all act on the one added first; json_object_set avoids making them.
bool json_object_add(JsonValue *object, const char *name, JsonValue *value) {
    if (!IsKind(object, JSON_OBJECT) || name == nullptr || value == nullptr)
        return false;
    return AddBytes(object, name, strlen(name), value);
}

// Returns the member's position, or -1. Taking out an earlier member shifts the later ones down,
// so a position should not be kept across a removal.
int32_t json_object_find(const JsonValue *object, const char *name) {
    // Another kind's payload is no slot array: reading it as one would crash.
    if (!IsKind(object, JSON_OBJECT) || name == nullptr)
        return -1;
    return FindBytes(object, name, strlen(name));
}

// The returned value still belongs to the object: it must not be freed, and it is gone once the
// member is replaced, removed or freed with the tree.
bool json_object_get(const JsonValue *object, const char *name, JsonValue **value) {
    if (!IsKind(object, JSON_OBJECT) || name == nullptr || value == nullptr)
        return false;
    int32_t index = json_object_find(object, name);
    if (index < 0)
        return false;
    *value = object->payload.members[index]->value;
    return true;
}

// Removes the first member of that name. With an output pointer the value passes to the caller,
// who then frees it; without one it is freed here.
bool json_object_take(JsonValue *object, const char *name, JsonValue **value) {
    if (!IsKind(object, JSON_OBJECT) || name == nullptr)
        return false;
    int32_t found = json_object_find(object, name);
    if (found < 0)
        return false;
    uint32_t index = static_cast<uint32_t>(found);
    JsonMember **members = object->payload.members;
    if (value != nullptr)
        *value = members[index]->value;
    else
        json_free(members[index]->value);
    // Frees only the record and its name; the value has been handed over or freed above.
    FreeMember(members[index]);
    // Closes the gap and keeps the order: with 5 members and index 1, the 3 pointers behind it
    // move down one place.
    memmove(members + index, members + index + 1,
            (object->count - index - 1) * sizeof(JsonMember *));
    object->count--;
    // The last slot still holds a copy of the pointer that was moved down, so it is cleared.
    members[object->count] = nullptr;
    return true;
}

bool json_object_set_bytes(JsonValue *object, const char *name, size_t length, JsonValue *value) {
    if (!IsKind(object, JSON_OBJECT) || name == nullptr || value == nullptr)
        return false;
    // An existing member keeps its position and its name block, and only its value changes.
    int32_t index = FindBytes(object, name, length);
    if (index < 0)
        return AddBytes(object, name, length, value);
    JsonMember *member = object->payload.members[index];
    // The old value is freed at once, so the new one must not be that same node or a part of it.
    json_free(member->value);
    member->value = value;
    return true;
}

bool json_object_set(JsonValue *object, const char *name, JsonValue *value) {
    // A null name gets length 0 here only to avoid strlen on it; the called function then refuses
    // it.
    return json_object_set_bytes(object, name, name != nullptr ? strlen(name) : 0, value);
}

// The typed setters: the node is freed again when the object refuses it.
static bool AddNode(JsonValue *object, const char *name, JsonValue *node) {
    // The node is made before the object is checked, so a wrong kind of object or a null name ends
    // in the release below.
    if (json_object_add(object, name, node))
        return true;
    json_free(node);
    return false;
}

bool json_object_add_int64(JsonValue *object, const char *name, int64_t value) {
    return AddNode(object, name, json_new_integer(value));
}
// A value above 2^63 - 1 is stored as a negative integer with the same bits;
// json_object_get_uint64 turns it back.
bool json_object_add_uint64(JsonValue *object, const char *name, uint64_t value) {
    return AddNode(object, name, json_new_integer(static_cast<int64_t>(value)));
}
bool json_object_add_int32(JsonValue *object, const char *name, int32_t value) {
    return AddNode(object, name, json_new_integer(value));
}
// Every unsigned type of 32 bits or less fits in int64_t, so these values keep their sign and
// size.
bool json_object_add_uint32(JsonValue *object, const char *name, uint32_t value) {
    return AddNode(object, name, json_new_integer(value));
}
bool json_object_add_uint16(JsonValue *object, const char *name, uint16_t value) {
    return AddNode(object, name, json_new_integer(value));
}
bool json_object_add_uint8(JsonValue *object, const char *name, uint8_t value) {
    return AddNode(object, name, json_new_integer(value));
}
bool json_object_add_boolean(JsonValue *object, const char *name, int32_t value) {
    return AddNode(object, name, json_new_boolean(value));
}
// The text is copied. A null text adds a string member whose text is null, not a JSON null.
bool json_object_add_string(JsonValue *object, const char *name, const char *text) {
    return AddNode(object, name, json_new_string(text));
}
bool json_object_add_null(JsonValue *object, const char *name) {
    return AddNode(object, name, json_new_null());
}

bool json_object_get_int64(const JsonValue *object, const char *name, int64_t *value) {
    return GetTruncated(object, name, value);
}
// A stored -1 reads as 2^64 - 1, the counterpart of the cast made when adding.
bool json_object_get_uint64(const JsonValue *object, const char *name, uint64_t *value) {
    return GetTruncated(object, name, value);
}
bool json_object_get_int32(const JsonValue *object, const char *name, int32_t *value) {
    return GetTruncated(object, name, value);
}
bool json_object_get_uint32(const JsonValue *object, const char *name, uint32_t *value) {
    return GetTruncated(object, name, value);
}
bool json_object_get_int16(const JsonValue *object, const char *name, int16_t *value) {
    return GetTruncated(object, name, value);
}
bool json_object_get_uint16(const JsonValue *object, const char *name, uint16_t *value) {
    return GetTruncated(object, name, value);
}
// The narrowing can change the sign: a stored 200 reads as 200 - 256 = -56.
bool json_object_get_int8(const JsonValue *object, const char *name, int8_t *value) {
    return GetTruncated(object, name, value);
}
bool json_object_get_uint8(const JsonValue *object, const char *name, uint8_t *value) {
    return GetTruncated(object, name, value);
}

// Accepts only a boolean member, so an integer 1 gives false and leaves the output as it was.
bool json_object_get_boolean(const JsonValue *object, const char *name, int32_t *value) {
    if (value == nullptr)
        return false;
    JsonValue *member = Member(object, name);
    if (!IsKind(member, JSON_BOOLEAN))
        return false;
    *value = member->payload.integer != 0 ? 1 : 0;
    return true;
}

// Hands out the node's own text, valid only as long as the member's value exists. It can be null
// even when the result is true, if the string was made from a null text.
bool json_object_get_string(const JsonValue *object, const char *name, const char **text) {
    if (text == nullptr)
        return false;
    JsonValue *member = Member(object, name);
    if (!IsKind(member, JSON_STRING))
        return false;
    *text = member->payload.text;
    return true;
}

bool json_array_append(JsonValue *array, JsonValue *value) {
    // Room is made last, so refused arguments do not grow the array. After a false result the
    // value still belongs to the caller.
    if (!IsKind(array, JSON_ARRAY) || value == nullptr || !GrowSlots(array))
        return false;
    array->payload.elements[array->count++] = value;
    return true;
}

bool json_array_append_int8s(JsonValue *array, const int8_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_uint8s(JsonValue *array, const uint8_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_int16s(JsonValue *array, const int16_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_int32s(JsonValue *array, const int32_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_uint32s(JsonValue *array, const uint32_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_int64s(JsonValue *array, const int64_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}
bool json_array_append_uint64s(JsonValue *array, const uint64_t *values, uint32_t count) {
    return AppendIntegers(array, values, count);
}

// Each byte becomes a boolean node, not an integer, so json_array_get_uint8s will not read these
// elements back.
bool json_array_append_booleans(JsonValue *array, const uint8_t *values, uint32_t count) {
    return AppendEach(array, values, count, [](uint8_t value) { return json_new_boolean(value); });
}

// Each text is copied, so the caller's strings may go away afterwards. A null entry becomes a
// string node with a null text.
bool json_array_append_strings(JsonValue *array, const char *const *values, uint32_t count) {
    return AppendEach(array, values, count,
                      [](const char *value) { return json_new_string(value); });
}

// This and the integer getters below need the whole range to lie inside the array, and narrow each
// element by keeping its low bits.
bool json_array_get_int8s(const JsonValue *array, uint32_t start, int8_t *values, uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_uint8s(const JsonValue *array, uint32_t start, uint8_t *values,
                           uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_int16s(const JsonValue *array, uint32_t start, int16_t *values,
                           uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_int32s(const JsonValue *array, uint32_t start, int32_t *values,
                           uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_uint32s(const JsonValue *array, uint32_t start, uint32_t *values,
                            uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_int64s(const JsonValue *array, uint32_t start, int64_t *values,
                           uint32_t count) {
    return GetIntegers(array, start, values, count);
}
bool json_array_get_uint64s(const JsonValue *array, uint32_t start, uint64_t *values,
                            uint32_t count) {
    return GetIntegers(array, start, values, count);
}

// Follows the rules of the integer getters on range and partial output, but accepts only boolean
// nodes and writes exactly 0 or 1.
bool json_array_get_booleans(const JsonValue *array, uint32_t start, uint8_t *values,
                             uint32_t count) {
    JsonValue *const *elements = ElementRange(array, start, values, count);
    if (elements == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!IsKind(elements[i], JSON_BOOLEAN))
            return false;
        values[i] = elements[i]->payload.integer != 0 ? 1 : 0;
    }
    return true;
}

// Fills the output with pointers into the nodes, without copying. They stay valid only while those
// elements exist, and an element made from a null text gives a null pointer.
bool json_array_get_strings(const JsonValue *array, uint32_t start, const char **values,
                            uint32_t count) {
    JsonValue *const *elements = ElementRange(array, start, values, count);
    if (elements == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!IsKind(elements[i], JSON_STRING))
            return false;
        values[i] = elements[i]->payload.text;
    }
    return true;
}
