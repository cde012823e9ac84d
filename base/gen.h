// The base layer's utility routines: allocation, the allocating formatter, texts, numbers,
// messages, exits.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Message severities of genout; a code above 100 is (code - 100) followed by the system error.
enum GenSeverity : int {
    GEN_NONE = 0,
    GEN_DISASTER = 1,
    GEN_FATAL = 2,
    GEN_ERROR = 3,
    GEN_WARNING = 4,
    GEN_INFO = 5,
    GEN_PLAIN = 6,
};

// Heap blocks. Never absent for a real request: exhaustion ends the process with exit code 3.
void *gen_alloc(size_t count, size_t size);
void *gen_realloc(void *block, int64_t size);
void gen_free(void *block);
// Grows an array of *count elements of elementSize bytes so that it holds at least needed: the
// count doubles, from first when the array is empty, and the elements added are zero. Returns
// the array, moved or not; unchanged when it holds enough already.
void *gen_grow_zeroed(void *array, size_t *count, size_t needed, size_t first, size_t elementSize);
// Like gen_alloc, but absent instead of the exit when the block cannot be had (for sizes that
// come from outside, where a failure has a fallback).
void *gen_alloc_or_null(size_t count, size_t size);

// Formatting, printf-style; "I64" is accepted as the 64-bit length modifier everywhere.
char *gen_asprintf(const char *format, ...);
char *gen_vasprintf(const char *format, va_list args);
// Like vsnprintf (returns the full length, or -1 when it cannot tell) but accepts "I64".
int gen_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int gen_snprintf(char *buffer, size_t size, const char *format, ...);

// Texts.
char *gen_strdup(const char *text);
void gen_strreplace(char **place, const char *text);
char *gen_strjoin(const char *first, const char *second);
char *gen_strjoin_char(const char *first, char separator, const char *second);
char *gen_strjoin_char_free(char *first, char separator, const char *second);
bool gen_strequal(const char *a, const char *b);
bool gen_strcaseequal(const char *a, const char *b);
bool gen_strcaseprefix(const char *text, const char *prefix);
bool gen_isspace(int c);

// Numbers and bytes.
unsigned long long gen_strtoull(const char *text, char **end, int base);
uint32_t gen_strtoul(const char *text, char **end, int base);
bool gen_switch_endian(void *buffer, size_t length, size_t unitSize);

// Messages, exits and assertions.
// Where genout mirrors each message it prints: the channel is the severity word (or "DOMESSAGE
// Unknown Code" for a code without one), the text at most 4,095 bytes of what was printed. None
// until a layer above installs one (the plugin's event log does when the plugin starts).
typedef void (*GenMessageSink)(const char *channel, const char *text);
void gen_set_message_sink(GenMessageSink sink);
void genout(int code, const char *format, ...);
void genout_v(int code, const char *format, va_list args);
[[noreturn]] void gen_exit(int code);
void gen_assert(bool condition, const char *expression, const char *file, int line, int number);
#define GEN_ASSERT(condition) gen_assert((condition), #condition, __FILE__, __LINE__, 0)

// Test hooks: make allocations fail for real, and count them. Not used by the plugin itself.
// gen_test_fail_allocation_after(n): the allocation after the next n succeeds fails (n >= 0);
// a negative n switches the failure off.
void gen_test_fail_allocation_after(int64_t n);
uint64_t gen_test_allocation_count(); // heap blocks handed out since the process started
