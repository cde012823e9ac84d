// Addresses and register values as the host tools print them.
#include "host/program/hex_text.h"

#include <cstdio>

namespace rimuhost {

std::string hex32(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace rimuhost
