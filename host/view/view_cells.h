// Reading the cells of the view's tables back as numbers, finding a column by its key and filling
// the data files' texts: what the kernel checks and the wait-for graph both work with.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/view/session_report.h"

namespace rimuhost {

// The number at the start of a cell ("0x20000680 (pi_low)", "512"): hexadecimal after 0x.
bool cellNumber(const std::string &cell, int64_t *out);

// The column of the table's type whose JSON key is key, or -1.
long columnOf(const ObjectTable &table, const char *key);

// A text of the data files with its {NAME} placeholders filled from values; a placeholder
// values has no entry for stays as it is.
std::string fillPlaceholders(const std::string &pattern,
                             const std::map<std::string, std::string> &values);

} // namespace rimuhost
