// Number conversion and byte-order reversal.
#include <cstdlib>

#include "base/gen.h"

unsigned long long gen_strtoull(const char *text, char **end, int base) {
    if (text == nullptr) {
        genout(GEN_FATAL, "gen_strtoull(): str is NULL");
        gen_exit(1);
    }
    return strtoull(text, end, base);
}

uint32_t gen_strtoul(const char *text, char **end, int base) {
    if (text == nullptr) {
        if (end != nullptr)
            *end = nullptr;
        return 0;
    }
    return static_cast<uint32_t>(strtoul(text, end, base));
}

bool gen_switch_endian(void *buffer, size_t length, size_t unitSize) {
    if (buffer == nullptr || unitSize == 0 || length % unitSize != 0) {
        genout(GEN_ERROR,
               "[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
        return false;
    }
    unsigned char *bytes = static_cast<unsigned char *>(buffer);
    for (size_t unit = 0; unit < length; unit += unitSize) {
        for (size_t low = unit, high = unit + unitSize - 1; low < high; ++low, --high) {
            unsigned char swapped = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = swapped;
        }
    }
    return true;
}
