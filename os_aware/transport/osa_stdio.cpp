// Plugin mode's side of the conversation: standard input and output, chunk reads and text writes.
#include "os_aware/transport/osa_stdio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_aware/event_log/event_log.h"
#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/transport/osa_framing.h"
#include "os_aware/transport/osa_transport.h"
#include "os_aware/platform/platform.h"
#include "base/gen.h"

namespace {

const char *const kInfoChannel = "OSA__Info";

// StdinReadChunk, with the length of the text it appended (up to a NUL inside the chunk).
bool StdinReadChunkLength(char *buffer, int capacity, size_t *length) {
    *length = 0;
    if (buffer == nullptr || capacity <= 0) {
        return false;
    }
    buffer[0] = '\0';
    int64_t got = PlatformStdinRead(buffer, size_t(capacity - 1));
    int64_t position = got > 0 ? got : 0;
    int error = errno;
    buffer[position] = '\0';
    // A NUL inside the chunk ends the text there; the next read overwrites the rest.
    *length = strnlen(buffer, size_t(position));
    EventLogTextBytes("OSA__JSON__Read", buffer, *length);
    if (error == EAGAIN) {
        std::fputs("Unexpected EAGAIN because we did not set stdin into nonblock.\n", stderr);
    }
    errno = error;
    return (position > 0 && error == 0) || error == EINTR;
}

// Reads standard input into buffer (OSA_MESSAGE_BUFFER_SIZE bytes) until it holds one whole
// object; *length is what it holds. False when the input ended or failed first (errno tells
// which); buffer then holds what was read.
bool StdinReadMessage(char *buffer, size_t *length) {
    size_t filled = 0;
    buffer[0] = '\0';
    JsonFrame frame{};
    while (!JsonFrameComplete(&frame, buffer, filled)) {
        size_t added = 0;
        if (!StdinReadChunkLength(buffer + filled, int(OSA_MESSAGE_BUFFER_SIZE - filled), &added)) {
            *length = filled;
            return false;
        }
        filled += added;
    }
    *length = filled;
    return true;
}

// The standard streams: one 64 KiB buffer per nesting level (0 for the serve loop), made when
// the level is first reached and kept, so that a level's message stays put while inner levels
// read theirs.
class StdioTransport final : public OsaTransport {
  protected:
    bool serving() override {
        if (!PluginExitRequested)
            return true;
        EventLogPrintf(kInfoChannel, "Exit with %d (after Exit cmd) ", PluginExitCode);
        exitCode_ = PluginExitCode;
        return false;
    }

    bool receive(OsaMessage *message) override {
        char *buffer = levelBuffer();
        if (StdinReadMessage(buffer, &message->length)) {
            message->text = buffer;
            return true;
        }
        if (level() > 0) {
            std::fprintf(stderr, "OSA plugin: Failed to get valid resonse: %s", buffer);
            return false;
        }
        int error = errno;
        if (buffer[0] != '\0') {
            std::fprintf(stderr, "OSA plugin: Failed to get valid request: %s (err %d)\n", buffer,
                         error);
        }
        EventLogPrintf(kInfoChannel, "Exit with %d (invalid request)", error);
        exitCode_ = error;
        return false;
    }

    bool sendResult(const char *response, size_t length) override {
        // A response the dispatcher wrote always frames; one that does not must not reach the
        // host.
        JsonFrame frame{};
        if (response == nullptr || !JsonFrameComplete(&frame, response, length)) {
            int error = errno;
            std::fprintf(stderr, "OSA plugin: Got invalid response: %s (err %d)\n",
                         response != nullptr ? response : "null", error);
            EventLogText(kInfoChannel, "Exit with 2 (invalid response)");
            exitCode_ = 2;
            return false;
        }
        if (!sendResponse(response, length)) {
            EventLogText(kInfoChannel, "Exit with 3 (failed to send response)");
            exitCode_ = 3;
            return false;
        }
        return true;
    }

    int32_t served() override { return exitCode_; }

    bool sendRequest(const char *request, size_t length) override {
        if (StdoutWriteText(request, int(length)))
            return true;
        std::fprintf(stderr, "OSA plugin: Failed to send %s", request);
        return false;
    }

    bool sendResponse(const char *response, size_t length) override {
        if (response != nullptr && StdoutWriteText(response, int(length)))
            return true;
        int error = errno;
        std::fprintf(stderr, "OSA plugin: Failed to send response: %s (err %d)",
                     response != nullptr ? response : "null", error);
        return false;
    }

  private:
    char *levelBuffer() {
        size_t level = size_t(this->level());
        buffers_ = static_cast<char **>(
            gen_grow_zeroed(buffers_, &bufferCount_, level + 1, 8, sizeof *buffers_));
        if (buffers_[level] == nullptr)
            buffers_[level] = static_cast<char *>(gen_alloc(OSA_MESSAGE_BUFFER_SIZE, 1));
        return buffers_[level];
    }

    char **buffers_ = nullptr;
    size_t bufferCount_ = 0;
    int32_t exitCode_ = 0;
};

StdioTransport stdio;

} // namespace

bool StdinReadChunk(char *buffer, int capacity) {
    size_t length = 0;
    return StdinReadChunkLength(buffer, capacity, &length);
}

bool StdoutWriteText(const char *text, int length) {
    if (text == nullptr || length <= 0) {
        return false;
    }
    EventLogTextBytes("OSA__JSON__Write", text, size_t(length));
    return PlatformStdoutWrite(text, size_t(length)) == length;
}

int32_t PluginServe() {
    return stdio.serve();
}

bool PluginHostCall(const char *request, size_t length, JrAnswer *answer) {
    return stdio.hostCall(request, length, answer);
}
