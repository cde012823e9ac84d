// Standard input and output of the plugin: chunk reads, text writes, framing and the host call.
#pragma once

#include <cstddef>

// Size of every message buffer: at most one byte less of input fits, for the NUL.
enum { OSA_MESSAGE_BUFFER_SIZE = 65536 };

// Appends what one read of standard input delivers at buffer (at most capacity - 1 bytes)
// and NUL-terminates. False at end of input or on a read error (errno tells which).
bool StdinReadChunk(char *buffer, int capacity);
// Writes length bytes of text to standard output; true only when all were written.
bool StdoutWriteText(const char *text, int length);
// True when text holds one whole JSON object: braces balanced outside strings.
bool JsonObjectIsComplete(const char *text);
// The host call of plugin mode: writes the request, answers host requests that arrive
// meanwhile, and returns the first message without a "method" member. The answer stays
// valid until the next answer is returned; absent when none could be had.
const char *PluginHostCall(const char *request);
