// The formatters: vsnprintf with the 64-bit "I64" length modifier, and the allocating forms.
#include <cstdio>
#include <cstring>

#include "base/gen.h"

namespace {
// Formats as short as this are translated on the stack; longer ones on the heap.
constexpr size_t kInlineFormatBytes = 512;
// The first part of the allocating formatter's sink lives on the stack.
constexpr size_t kInlineSinkBytes = 1024;

bool HasI64(const char *format) {
    return strstr(format, "I64") != nullptr;
}

// Copies the format into out, writing "ll" for "I64" where it stands as a length modifier.
// out must hold strlen(format) + 1 bytes (the translation never grows the text).
void TranslateI64(const char *format, char *out) {
    const char *in = format;
    while (*in != '\0') {
        if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        *out++ = *in++;
        if (*in == '%') {
            *out++ = *in++;
            continue;
        }
        // Flags, width, precision and positional marks come before the length modifier.
        while (*in != '\0' && strchr("-+ #0123456789.*'$", *in) != nullptr)
            *out++ = *in++;
        if (in[0] == 'I' && in[1] == '6' && in[2] == '4') {
            *out++ = 'l';
            *out++ = 'l';
            in += 3;
        }
    }
    *out = '\0';
}

int FormatPlain(char *buffer, size_t size, const char *format, va_list args) {
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    return vsnprintf(buffer, size, format, args);
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
} // namespace

int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
    if (format == nullptr)
        return -1;
    if (!HasI64(format))
        return FormatPlain(buffer, size, format, args);
    size_t length = strlen(format);
    char inlineFormat[kInlineFormatBytes];
    char *translated =
        length < sizeof inlineFormat ? inlineFormat : static_cast<char *>(gen_alloc(length + 1, 1));
    TranslateI64(format, translated);
    int result = FormatPlain(buffer, size, translated, args);
    if (translated != inlineFormat)
        gen_free(translated);
    return result;
}

int gen_snprintf(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = gen_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

char *gen_vasprintf(const char *format, va_list args) {
    if (format == nullptr) {
        genout(GEN_ERROR, "[%s]: Format was NULL (illegal).", "gen_asprintf");
        return nullptr;
    }
    char inlineSink[kInlineSinkBytes];
    char *sink = inlineSink;
    size_t capacity = sizeof inlineSink;
    int length = 0;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        length = gen_vsnprintf(sink, capacity, format, attempt);
        va_end(attempt);
        if (length < 0) {
            if (sink != inlineSink)
                gen_free(sink);
            return nullptr;
        }
        if (static_cast<size_t>(length) < capacity)
            break;
        // The heap part doubles until the whole text fits.
        while (capacity <= static_cast<size_t>(length))
            capacity *= 2;
        if (sink != inlineSink)
            gen_free(sink);
        sink = static_cast<char *>(gen_alloc(capacity, 1));
    }
    char *text = static_cast<char *>(gen_alloc(static_cast<size_t>(length) + 1, 1));
    memcpy(text, sink, static_cast<size_t>(length));
    text[length] = '\0';
    if (sink != inlineSink)
        gen_free(sink);
    return text;
}

char *gen_asprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = gen_vasprintf(format, args);
    va_end(args);
    return text;
}
