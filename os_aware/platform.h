// The few operating-system calls the plugin process needs: raw standard streams and a big stack.
#pragma once

#include <cstddef>
#include <cstdint>

// The most attempts one stream call makes when a read or write is interrupted (EINTR).
enum { PLATFORM_INTERRUPT_ATTEMPTS = 10 };

// One unbuffered read of descriptor 0 (retried only while interrupted). Returns what the
// runtime's read returned: bytes read, 0 at end of input, below 0 on error with errno set.
int64_t PlatformStdinRead(char *buffer, size_t count);
// One unbuffered write to descriptor 1 (retried only while interrupted). Returns what the
// runtime's write returned; a short write is not continued.
int64_t PlatformStdoutWrite(const char *text, size_t count);
// Prepares descriptors 0 and 1 for the conversation: binary mode, so no line ends are
// translated, and a host that closed its end makes a write fail instead of ending the process.
void PlatformStreamsSetUp();

typedef int32_t (*PlatformThreadBody)(void *argument);
// Runs body(argument) on a new thread with a stack of stackBytes and waits for it; when no
// such thread can be made, runs it on the calling thread. Returns the body's result.
int32_t PlatformRunWithStack(size_t stackBytes, PlatformThreadBody body, void *argument);
