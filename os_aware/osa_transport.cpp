// Standard input and output of the plugin: chunk reads, text writes, framing and the host call.
#include "os_aware/osa_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_aware/event_log.h"
#include "os_aware/jr_dispatch.h"
#include "os_aware/platform.h"
#include "simple_json/json.h"
#include "shared/gen.h"

namespace {

// The last answer PluginHostCall returned; replaced only when a call level returns, after
// every inner level has finished with its own answer.
char *keptAnswer = nullptr;

const char *KeepAnswer(const char *text) {
    gen_free(keptAnswer);
    keptAnswer = gen_strdup(text);
    return keptAnswer;
}

bool IsFramingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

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

bool JsonObjectIsComplete(const char *text) {
    if (text == nullptr) {
        return false;
    }
    while (IsFramingBlank(*text)) {
        ++text;
    }
    if (*text != '{') {
        return false;
    }
    int64_t depth = 0;
    bool inString = false;
    for (; *text != '\0'; ++text) {
        char c = *text;
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && text[1] != '\0') {
                ++text;
            }
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0) {
                return false;
            }
            --depth;
        } else if (c == '"') {
            inString = true;
        }
    }
    return depth == 0 && !inString;
}

const char *PluginHostCall(const char *request) {
    if (request == nullptr) {
        return nullptr;
    }
    if (!StdoutWriteText(request, int(std::strlen(request)))) {
        std::fprintf(stderr, "OSA plugin: Failed to send %s", request);
        return nullptr;
    }
    // Each nesting level has its own buffer on the stack; the thread's stack is sized for it.
    char buffer[OSA_MESSAGE_BUFFER_SIZE];
    for (;;) {
        int length = 0;
        buffer[0] = '\0';
        while (!JsonObjectIsComplete(buffer)) {
            if (!StdinReadChunk(buffer + length, OSA_MESSAGE_BUFFER_SIZE - length)) {
                std::fprintf(stderr, "OSA plugin: Failed to get valid resonse: %s", buffer);
                return nullptr;
            }
            length = int(std::strlen(buffer));
        }
        JsonOutput parseError{};
        JsonValue *tree = json_parse(buffer, &parseError);
        json_output_free(&parseError);
        JsonValue *method = nullptr;
        bool isHostRequest = tree != nullptr && tree->kind == JSON_OBJECT &&
                             json_object_get(tree, "method", &method);
        if (!isHostRequest) {
            json_free(tree);
            return KeepAnswer(buffer);
        }
        const char *response = OSA_Client_CmdParser(buffer);
        if (response == nullptr || !StdoutWriteText(response, int(std::strlen(response)))) {
            int error = errno;
            std::fprintf(stderr, "OSA plugin: Failed to send response: %s (err %d)",
                         response != nullptr ? response : "null", error);
            json_free(tree);
            return KeepAnswer(buffer);
        }
        json_free(tree);
    }
}
