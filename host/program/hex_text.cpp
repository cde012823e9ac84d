// Addresses and register values as the host tools print them.
#include "host/program/hex_text.h"

#include <cstdio>
#include <cstdlib>

namespace rimuhost {

// Converts integers and byte buffers to hex text and back, keeping no state between calls. Reading
// bytes goes through hexDigitValue one character at a time, and its -1 is what makes hexDecode
// refuse a text. What appendHex writes, hexDecode can read back.
std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

bool parseHexId(const std::string &text, uint64_t *value) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoull(text.c_str() + 2, &end, 16);
    // At least one digit must have been consumed, and it must be followed by the end or a space,
    // so "0x12 (f)" gives 0x12 while "0x12g" fails.
    return end != text.c_str() + 2 && (*end == '\0' || *end == ' ');
}

void appendHex(const uint8_t *bytes, size_t count, std::string *out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t at = out->size();
    // Growing once keeps the text already in out and leaves room to write the digits by index.
    out->resize(at + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        (*out)[at + 2 * i] = kDigits[bytes[i] >> 4];
        (*out)[at + 2 * i + 1] = kDigits[bytes[i] & 0xf];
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
        // "4f" gives 4 * 16 + 15 = 79. A bad digit in a later pair returns false with the earlier
        // bytes already stored and count not set.
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    *count = text.size() / 2;
    return true;
}

} // namespace rimuhost
