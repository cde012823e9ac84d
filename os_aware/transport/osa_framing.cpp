// The framing test: when the bytes read so far hold one whole JSON object.
#include "os_aware/transport/osa_framing.h"

#include <cstring>
#include <initializer_list>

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

// Which bytes stop the walk in each state: those that change the state or the depth, and the
// NUL that ends every text the plugin frames, so that a run is skipped without a bounds check.
struct StopBytes {
    bool inString[256];
    bool outside[256];
};

constexpr StopBytes MakeStopBytes() {
    StopBytes stops{};
    for (unsigned char c : {'"', '\\', '\0'})
        stops.inString[c] = true;
    for (unsigned char c : {'"', '{', '}', '\0'})
        stops.outside[c] = true;
    return stops;
}

constexpr StopBytes kStops = MakeStopBytes();

// The first stop byte from at on, or end. A NUL before end is no stop: it is walked over.
const char *SkipTo(const bool (&stops)[256], const char *at, const char *end) {
    for (;;) {
        while (!stops[static_cast<unsigned char>(*at)])
            ++at;
        if (*at != '\0' || at >= end)
            return at < end ? at : end;
        ++at;
    }
}

} // namespace

bool JsonFrameComplete(JsonFrame *frame, const char *text, size_t length) {
    const char *at = text + frame->scanned;
    const char *const end = text + length;
    uint8_t state = frame->state;
    int64_t depth = frame->depth;
    // Each state skips its run of bytes that say nothing about the frame and stops only at a
    // byte that changes the state or the depth.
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
    while (at < end) {
        if (state == FRAME_INSIDE_STRING) {
            at = SkipTo(kStops.inString, at, end);
            if (at == end)
                break;
            if (*at++ == '"')
                state = FRAME_OUTSIDE_STRING;
            else if (at == end)
                state = FRAME_AFTER_BACKSLASH;
            else
                ++at; // the escaped byte says nothing about the frame
        } else if (state == FRAME_OUTSIDE_STRING) {
            at = SkipTo(kStops.outside, at, end);
            if (at == end)
                break;
            char c = *at++;
            if (c == '"') {
                state = FRAME_INSIDE_STRING;
            } else if (c == '{') {
                ++depth;
            } else if (depth == 0) {
                state = FRAME_NEVER; // a closing brace too many
                break;
            } else {
                --depth;
            }
        } else {
            break; // no object can come of it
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
