// Message framing and hex memory texts for the host's drivers.
#include "host/wire/wire.h"

namespace rimuhost {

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
            if (--depth == 0) {
                *end = pos + 1;
                return FrameState::Complete;
            }
        }
    }
    return FrameState::Incomplete;
}

void hexEncode(const uint8_t *bytes, size_t count, std::string &out) {
    static const char digits[] = "0123456789abcdef";
    out.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool hexDecode(std::string_view text, uint8_t *out, size_t capacity, size_t *count) {
    if (text.size() % 2 != 0 || text.size() / 2 > capacity) {
        return false;
    }
    for (size_t i = 0; i < text.size() / 2; ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    *count = text.size() / 2;
    return true;
}

} // namespace rimuhost
