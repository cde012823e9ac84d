// Reading the cells of the view's tables back as numbers, their columns by key, and the data
// files' texts filled.
#include "host/view/view_cells.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/view/object_types.h"

namespace rimuhost {

// The number at the start of a cell ("0x20000680 (pi_low)", "512"): hexadecimal after 0x.
bool cellNumber(const std::string &cell, int64_t *out) {
    if (cell.empty()) {
        return false;
    }
    bool hex = cell.size() > 2 && cell[0] == '0' && (cell[1] | 0x20) == 'x';
    const char *start = cell.c_str() + (hex ? 2 : 0);
    char *end = nullptr;
    errno = 0;
    long long value = hex ? static_cast<long long>(std::strtoull(start, &end, 16))
                          : std::strtoll(start, &end, 10);
    if (end == start || errno != 0 || (*end != '\0' && *end != ' ') ||
        (!hex && (*start == ' ' || *start == '+'))) {
        return false;
    }
    *out = value;
    return true;
}

long columnOf(const ObjectTable &table, const char *key) {
    if (table.type == nullptr) {
        return -1;
    }
    for (size_t c = 0; c < table.type->columnCount; ++c) {
        if (std::strcmp(table.type->columns[c].key, key) == 0) {
            return static_cast<long>(c);
        }
    }
    return -1;
}

std::string fillPlaceholders(const std::string &pattern,
                             const std::map<std::string, std::string> &values) {
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
        if (close != std::string::npos) {
            auto value = values.find(pattern.substr(i + 1, close - i - 1));
            if (value != values.end()) {
                out += value->second;
                i = close + 1;
                continue;
            }
        }
        out += pattern[i++];
    }
    return out;
}

} // namespace rimuhost
