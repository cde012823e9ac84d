// Laying out 32-bit little-endian ELF files for the dump writer.
#include "host/dump/elf32.h"
#include "host/program/hex_text.h"

#include <cstdio>

namespace rimuhost {


// Reads and writes little-endian words byte by byte, so the result does not depend on the host's
// byte order. The append functions grow a vector, and appendNote combines them into a whole ELF
// note.
uint32_t readLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
void putLe32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void appendLe32(std::vector<uint8_t> &out, uint32_t value) {
    uint8_t b[4];
    putLe32(b, value);
    out.insert(out.end(), b, b + 4);
}

void appendLe16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Counts from the start of the buffer, so the buffer must itself begin at a multiple of 4 in the
// file.
static void padTo4(std::vector<uint8_t> &out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// The sizes leave out the padding, but the name's includes its zero. The name CORE with 10 bytes
// of description takes 12 + 8 + 12 = 32 bytes.
void appendNote(std::vector<uint8_t> &out, std::string_view name, uint32_t type,
                const std::vector<uint8_t> &desc) {
    appendLe32(out, static_cast<uint32_t>(name.size() + 1));
    appendLe32(out, static_cast<uint32_t>(desc.size()));
    appendLe32(out, type);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    padTo4(out);
    out.insert(out.end(), desc.begin(), desc.end());
    padTo4(out);
}

} // namespace rimuhost
