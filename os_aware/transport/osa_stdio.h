// Plugin mode's side of the conversation: standard input and output, chunk reads and text writes.
#pragma once

#include <cstddef>

#include "os_aware/jsonrpc/jr_client.h"

// Appends what one read of standard input delivers at buffer (at most capacity - 1 bytes)
// and NUL-terminates. False at end of input or on a read error (errno tells which).
bool StdinReadChunk(char *buffer, int capacity);
// Writes length bytes of text to standard output; true only when all were written.
bool StdoutWriteText(const char *text, int length);

// Plugin mode: serves the host's requests on the standard streams until Exit or the end of
// input; returns the exit code.
int32_t PluginServe();
// The host call of plugin mode (the send function of the client).
bool PluginHostCall(const char *request, size_t length, JrAnswer *answer);
