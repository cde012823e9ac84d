// Addresses and register values as the host tools print them.
#include "host/program/hex_text.h"

#include <cstdio>
#include <cstdlib>

namespace rimuhost {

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
    return end != text.c_str() + 2 && (*end == '\0' || *end == ' ');
}

} // namespace rimuhost
