// Standard input and output of the plugin: chunk reads, text writes, framing and the host call.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of every message buffer: at most one byte less of input fits, for the NUL.
enum { OSA_MESSAGE_BUFFER_SIZE = 65536 };

// Appends what one read of standard input delivers at buffer (at most capacity - 1 bytes)
// and NUL-terminates. False at end of input or on a read error (errno tells which).
bool StdinReadChunk(char *buffer, int capacity);
// Writes length bytes of text to standard output; true only when all were written.
bool StdoutWriteText(const char *text, int length);

// The framing test, fed as the text grows: each call walks only the bytes added since the last
// one. The text must only grow from call to call.
struct JsonFrame {
    size_t scanned; // bytes of the text walked so far
    int64_t depth;  // open braces outside strings
    uint8_t state;  // where the walk is (before the first brace, outside or inside a string...)
};
// True when text (length bytes, NUL-terminated) holds one whole JSON object: after blanks, tabs
// and line feeds a "{", and braces balanced outside strings.
bool JsonFrameComplete(JsonFrame *frame, const char *text, size_t length);
// The same test on a whole text at once.
bool JsonObjectIsComplete(const char *text);

// Reads standard input into buffer (OSA_MESSAGE_BUFFER_SIZE bytes) until it holds one whole
// object. False when the input ended or failed first (errno tells which); buffer then holds what
// was read.
bool StdinReadMessage(char *buffer);
// Writes a response to standard output; on failure reports it on standard error ("Failed to
// send response", with errno) and returns false.
bool StdoutSendResponse(const char *response);

// The host call of plugin mode: writes the request, answers host requests that arrive
// meanwhile, and returns the first message without a "method" member. The answer stays
// valid until the next answer is returned; absent when none could be had.
const char *PluginHostCall(const char *request);
// The buffer of nesting level 0 of plugin mode, for the request loop.
char *PluginRequestBuffer();
