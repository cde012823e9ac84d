// Standard input and output of the plugin: chunk reads, text writes, framing and the host call.
#include "os_aware/osa_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_aware/event_log.h"
#include "os_aware/osa_host_call.h"
#include "os_aware/platform.h"
#include "shared/gen.h"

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

// One 64 KiB buffer per nesting level (0 for the request loop), made when the level is first
// reached and kept: a level's message stays put while inner levels read theirs.
char **levelBuffers = nullptr;
size_t levelBufferCount = 0;

char *LevelBuffer(int32_t level) {
    levelBuffers = static_cast<char **>(gen_grow_zeroed(
        levelBuffers, &levelBufferCount, size_t(level) + 1, 8, sizeof *levelBuffers));
    if (levelBuffers[level] == nullptr)
        levelBuffers[level] = static_cast<char *>(gen_alloc(OSA_MESSAGE_BUFFER_SIZE, 1));
    return levelBuffers[level];
}

bool StdioSendRequest(const char *request) {
    if (StdoutWriteText(request, int(std::strlen(request))))
        return true;
    std::fprintf(stderr, "OSA plugin: Failed to send %s", request);
    return false;
}

const char *StdioReceive(int32_t level) {
    char *buffer = LevelBuffer(level);
    if (StdinReadMessage(buffer))
        return buffer;
    std::fprintf(stderr, "OSA plugin: Failed to get valid resonse: %s", buffer);
    return nullptr;
}

const OsaTransport kStdioTransport = {StdioSendRequest, StdioReceive, StdoutSendResponse};

} // namespace

bool StdinReadChunk(char *buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) {
        return false;
    }
    buffer[0] = '\0';
    int64_t got = PlatformStdinRead(buffer, size_t(capacity - 1));
    int64_t position = got > 0 ? got : 0;
    int error = errno;
    buffer[position] = '\0';
    EventLogText("OSA__JSON__Read", buffer);
    if (error == EAGAIN) {
        std::fputs("Unexpected EAGAIN because we did not set stdin into nonblock.\n", stderr);
    }
    errno = error;
    return (position > 0 && error == 0) || error == EINTR;
}

bool StdoutWriteText(const char *text, int length) {
    if (text == nullptr || length <= 0) {
        return false;
    }
    EventLogText("OSA__JSON__Write", text);
    return PlatformStdoutWrite(text, size_t(length)) == length;
}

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

bool StdinReadMessage(char *buffer) {
    size_t length = 0;
    buffer[0] = '\0';
    JsonFrame frame{};
    while (!JsonFrameComplete(&frame, buffer, length)) {
        if (!StdinReadChunk(buffer + length, int(OSA_MESSAGE_BUFFER_SIZE - length))) {
            return false;
        }
        // A NUL inside the chunk ends the text there; the next read overwrites the rest.
        length += std::strlen(buffer + length);
    }
    return true;
}

bool StdoutSendResponse(const char *response) {
    if (response != nullptr && StdoutWriteText(response, int(std::strlen(response)))) {
        return true;
    }
    int error = errno;
    std::fprintf(stderr, "OSA plugin: Failed to send response: %s (err %d)",
                 response != nullptr ? response : "null", error);
    return false;
}

const char *PluginHostCall(const char *request) {
    return OsaHostCall(&kStdioTransport, request);
}

char *PluginRequestBuffer() {
    return LevelBuffer(0);
}
