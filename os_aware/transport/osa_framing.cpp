// The framing test: when the bytes read so far hold one whole JSON object.
#include "os_aware/transport/osa_framing.h"

#include <cstring>

namespace {

enum FrameState : uint8_t {
    FRAME_BEFORE_OBJECT, // only blanks, tabs and line feeds so far
    FRAME_OUTSIDE_STRING,
    FRAME_INSIDE_STRING,
    FRAME_AFTER_BACKSLASH, // inside a string; the next byte is skipped
    FRAME_NEVER,           // no object can come of this text, however it goes on
};

bool IsFramingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

} // namespace

bool JsonFrameComplete(JsonFrame *frame, const char *text, size_t length) {
    const char *at = text + frame->scanned;
    const char *const end = text + length;
    uint8_t state = frame->state;
    int64_t depth = frame->depth;
    // Each state walks its own run of bytes in a tight loop and leaves it only on a byte that
    // changes the state: a byte at a time through one switch costs half as much again.
    if (state == FRAME_AFTER_BACKSLASH && at < end) {
        ++at; // the escaped byte says nothing about the frame
        state = FRAME_INSIDE_STRING;
    }
    if (state == FRAME_BEFORE_OBJECT) {
        while (at < end && IsFramingBlank(*at))
            ++at;
        if (at < end) {
            state = *at++ == '{' ? FRAME_OUTSIDE_STRING : FRAME_NEVER;
            depth = 1;
        }
    }
    while (at < end && state != FRAME_NEVER && state != FRAME_BEFORE_OBJECT) {
        char c = *at++;
        if (state == FRAME_INSIDE_STRING) {
            if (c == '"') {
                state = FRAME_OUTSIDE_STRING;
            } else if (c == '\\') {
                if (at == end)
                    state = FRAME_AFTER_BACKSLASH;
                else
                    ++at;
            }
        } else if (c == '"') {
            state = FRAME_INSIDE_STRING;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0)
                state = FRAME_NEVER;
            else
                --depth;
        }
    }
    frame->scanned = length;
    frame->state = state;
    frame->depth = depth;
    return state == FRAME_OUTSIDE_STRING && depth == 0;
}

bool JsonObjectIsComplete(const char *text) {
    if (text == nullptr) {
        return false;
    }
    JsonFrame frame{};
    return JsonFrameComplete(&frame, text, std::strlen(text));
}
