// Internals shared by the utility routines: the exiting flag, raw error output, the out-of-memory
// exit.
#pragma once

#include <cstddef>

// True once the first fatal exit has begun.
bool gen_is_exiting();
// Writes all bytes straight to standard error, retrying interrupted writes; no allocation.
void gen_write_stderr(const char *bytes, size_t length);
// Reports that n bytes could not be had and ends the process with exit code 3.
[[noreturn]] void gen_out_of_memory(size_t bytes);
