// The message printer with its severities, mirrored to an installed sink, and the assertion report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/gen.h"

namespace {
// Codes above this carry the current system error after the message.
constexpr int kSystemErrorOffset = 100;
// The sink receives at most this many bytes of a message.
constexpr size_t kSinkMessageBytes = 4095;

// The word printed before a message, by severity code; empty for codes that print none.
const char *const kSeverityWords[] = {
    "",         // GEN_NONE
    "disaster", // GEN_DISASTER
    "fatal",    // GEN_FATAL
    "error",    // GEN_ERROR
    "warning",  // GEN_WARNING
    "info",     // GEN_INFO
    "",         // GEN_PLAIN
};
constexpr int kSeverityCount = static_cast<int>(sizeof kSeverityWords / sizeof kSeverityWords[0]);

GenMessageSink messageSink = nullptr;
} // namespace

void gen_set_message_sink(GenMessageSink sink) {
    messageSink = sink;
}

void genout_v(int code, const char *format, va_list args) {
    int systemError = errno;
    int severity = code > kSystemErrorOffset ? code - kSystemErrorOffset : code;
    const char *word = (severity >= 0 && severity < kSeverityCount) ? kSeverityWords[severity] : "";

    char *message = gen_vasprintf(format != nullptr ? format : "", args);
    size_t messageLength = strlen(message);
    const char *errorText = "";
    const char *errorSeparator = "";
    const char *ending = "";
    if (code > kSystemErrorOffset && systemError != 0) {
        errorSeparator = ": ";
        errorText = strerror(systemError);
        ending = "\n";
    } else if (messageLength == 0 || message[messageLength - 1] != '\n') {
        ending = "\n";
    }
    char *text = gen_asprintf("%s%s%s%s%s%s", word, word[0] != '\0' ? ": " : "", message,
                              errorSeparator, errorText, ending);
    gen_free(message);

    fflush(stdout);
    fputs(text, stderr);
    fflush(stderr);

    if (messageSink != nullptr) {
        size_t textLength = strlen(text);
        if (textLength > kSinkMessageBytes)
            text[kSinkMessageBytes] = '\0';
        messageSink(word[0] != '\0' ? word : "DOMESSAGE Unknown Code", text);
    }
    gen_free(text);
    errno = systemError;
}

void genout(int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    genout_v(code, format, args);
    va_end(args);
}

void gen_assert(bool condition, const char *expression, const char *file, int line, int number) {
    if (condition)
        return;
    char prefix[32] = "";
    if (number != 0)
        snprintf(prefix, sizeof prefix, "[%d] ", number);
    // No program name is ever set, so the trailing " in <name>" is always empty.
    if (expression != nullptr && strcmp(expression, "x") != 0) {
        genout(GEN_PLAIN, "Assertion (%s) %sfailed in '%s' on line %d%s%s", expression, prefix,
               file, line, "", "");
    } else {
        genout(GEN_PLAIN, "Assertion %sfailed in '%s' on line %d%s%s", prefix, file, line, "", "");
    }
    gen_exit(1);
}
