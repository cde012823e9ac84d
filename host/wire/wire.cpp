// Message framing and hex memory texts for the host's drivers.
#include "host/wire/wire.h"

namespace rimuhost {

// Finds where the first JSON object in a text ends by counting braces outside strings; a separate
// helper writes bytes as hex. Brackets, commas and literals are not checked, so a Complete frame
// still needs parsing.
FrameState frameMessage(std::string_view text, size_t *end) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) {
        ++pos;
    }
    if (pos == text.size()) {
        return FrameState::Incomplete;
    }
    if (text[pos] != '{') {
        return FrameState::Invalid;
    }
    int depth = 0;
    bool inString = false;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (inString) {
            if (c == '\\') {
                // If the backslash is the last byte, pos passes the end and the result is
                // Incomplete.
                ++pos; // the escaped byte cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // In {"a":{}} depth goes 1, 2, 1, 0, so *end becomes 8.
            if (--depth == 0) {
                *end = pos + 1;
                return FrameState::Complete;
            }
        }
    }
    return FrameState::Incomplete;
}

void hexEncode(const uint8_t *bytes, size_t count, std::string &out) {
    out.clear();
    appendHex(bytes, count, &out);
}

} // namespace rimuhost
