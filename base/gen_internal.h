// Internals shared by the utility routines: the exiting flag, raw error output, the out-of-memory
// exit.
#pragma once

#include <cstddef>

// Set in builds with a leak checker. There, freeing goes on while exiting: the checker looks
// at process end, and a block an exit handler frees while still in use is a fault it should
// report rather than hide.
#if defined(__SANITIZE_ADDRESS__)
#define GEN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define GEN_LEAK_CHECKED 1
#endif
#endif
#ifndef GEN_LEAK_CHECKED
#define GEN_LEAK_CHECKED 0
#endif

// True once the first fatal exit has begun.
bool gen_is_exiting();
// Writes all bytes straight to standard error, retrying interrupted writes; no allocation.
void gen_write_stderr(const char *bytes, size_t length);
// Reports that n bytes could not be had and ends the process with exit code 3.
[[noreturn]] void gen_out_of_memory(size_t bytes);
// Tells a leak checker that the block is in use although only thread-local storage holds it,
// which the checker does not always look into.
void gen_leak_check_ignore(const void *block);
// Defined beside the operator new replacements. Referring to it makes a static link take
// them in even when another library (a sanitizer runtime) offers its own weak versions first.
void gen_operator_new_link_anchor();
