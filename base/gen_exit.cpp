// The fatal exit, the exiting flag and the out-of-memory report.
#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "base/gen.h"
#include "base/gen_internal.h"

#if GEN_LEAK_CHECKED
// The leak checker's own interface, under the name its runtime gives it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" void __lsan_ignore_object(const void *block);
#endif

namespace {
std::atomic<bool> exiting{false};
}

void gen_leak_check_ignore(const void *block) {
#if GEN_LEAK_CHECKED
    __lsan_ignore_object(block);
#else
    (void)block;
#endif
}

bool gen_is_exiting() {
    return exiting.load(std::memory_order_relaxed);
}

void gen_exit(int code) {
    // Exit handlers may free blocks still in use elsewhere, so freeing stops once exiting begins;
    // a second fatal exit (from an exit handler) ends the process at once.
    if (exiting.exchange(true))
        _exit(code);
    exit(code);
}

void gen_out_of_memory(size_t bytes) {
    // Built by hand: nothing may be allocated here.
    static const char kDigits[] = "0123456789ABCDEF";
    char text[96];
    size_t length = 0;
    for (const char *p = "fatal: Out of memory (0x"; *p != '\0'; ++p)
        text[length++] = *p;
    unsigned long long value = bytes;
    for (int shift = 60; shift >= 0; shift -= 4)
        text[length++] = kDigits[(value >> shift) & 0xF];
    for (const char *p = " bytes requested)\n"; *p != '\0'; ++p)
        text[length++] = *p;
    gen_write_stderr(text, length);
    gen_exit(3);
}
