// The framing test: when the bytes read so far hold one whole JSON object.
#pragma once

#include <cstddef>
#include <cstdint>

// The framing test, fed as the text grows: each call walks only the bytes added since the last
// one. The text must only grow from call to call.
struct JsonFrame {
    size_t scanned; // bytes of the text walked so far
    int64_t depth;  // open braces outside strings
    uint8_t state;  // where the walk is (before the first brace, outside or inside a string...)
};
// True when text (length bytes, with a NUL after them) holds one whole JSON object: after blanks, tabs and line feeds
// a "{", and braces balanced outside strings, the bytes after the closing brace included.
bool JsonFrameComplete(JsonFrame *frame, const char *text, size_t length);
// The same test on a whole NUL-terminated text at once; a missing text is not complete.
bool JsonObjectIsComplete(const char *text);
