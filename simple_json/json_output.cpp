// The growable byte text behind the JSON writer and the reader's error texts.
#include <cstdarg>
#include <cstring>

#include "simple_json/json.h"
#include "simple_json/json_block_cache.h"
#include "base/gen.h"

// Keeps a byte text that is NUL-terminated after each write and grows by doubling. Appending and
// formatting first reserve room for their bytes plus the terminator, then write at length. A
// capacity equal to kJsonOutputFirstCapacity marks a block of the JSON_BLOCK_OUTPUT class, and the
// release relies on that to choose between the block cache and the heap.
void json_output_reserve(JsonOutput *out, size_t extra) {
    size_t needed = out->length + extra + 1;
    if (needed <= out->capacity)
        return;
    if (out->capacity == 0 && needed <= kJsonOutputFirstCapacity) {
        out->text = static_cast<char *>(json_block_alloc_unfilled(JSON_BLOCK_OUTPUT));
        out->text[0] = '\0';
        out->capacity = kJsonOutputFirstCapacity;
        return;
    }
    size_t capacity = out->capacity != 0 ? out->capacity : kJsonOutputFirstCapacity;
    while (capacity < needed)
        capacity *= 2;
    out->text = static_cast<char *>(gen_realloc(out->text, static_cast<int64_t>(capacity)));
    out->capacity = capacity;
}

// The bytes must not lie inside this output's own text, which the reserve may move.
void json_output_append(JsonOutput *out, const char *bytes, size_t length) {
    json_output_reserve(out, length);
    if (length != 0)
        memcpy(out->text + out->length, bytes, length);
    out->length += length;
    out->text[out->length] = '\0';
}

void json_output_append_text(JsonOutput *out, const char *text) {
    if (text != nullptr)
        json_output_append(out, text, strlen(text));
}

void json_output_printf(JsonOutput *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    json_output_reserve(out, 0);
    size_t room = out->capacity - out->length;
    va_list attempt;
    // A va_list can be walked only once, so the first try uses a copy and args stays fresh for the
    // second.
    va_copy(attempt, args);
    int length = gen_vsnprintf(out->text + out->length, room, format, attempt);
    va_end(attempt);
    // With 250 of 256 bytes used, room is 6; a 10-byte result needs 261 bytes in all, so the
    // capacity doubles to 512.
    if (length > 0 && static_cast<size_t>(length) >= room) {
        json_output_reserve(out, static_cast<size_t>(length));
        length = gen_vsnprintf(out->text + out->length, out->capacity - out->length, format, args);
    }
    va_end(args);
    if (length > 0)
        out->length += static_cast<size_t>(length);
    // Puts the terminator back when formatting failed and length did not move.
    out->text[out->length] = '\0';
}

void json_output_clear(JsonOutput *out) {
    out->length = 0;
    if (out->text != nullptr)
        out->text[0] = '\0';
}

const char *json_output_text(const JsonOutput *out) {
    return out->text != nullptr ? out->text : "";
}

char *json_output_take(JsonOutput *out) {
    // An output that was never written still yields an allocated string, so the caller owns one in
    // either case.
    char *text = out->text != nullptr ? out->text : gen_strdup("");
    *out = JsonOutput{};
    return text;
}

void json_output_free(JsonOutput *out) {
    if (out->capacity == kJsonOutputFirstCapacity)
        json_block_free(JSON_BLOCK_OUTPUT, out->text);
    else
        gen_free(out->text);
    *out = JsonOutput{};
}
