// Reading the cells of the view's tables back as numbers and finding a column by its key: what
// the kernel checks and the wait-for graph both read the plugin's answers with.
#pragma once

#include <cstdint>
#include <string>

#include "host/view/session_report.h"

namespace rimuhost {

// The number at the start of a cell ("0x20000680 (pi_low)", "512"): hexadecimal after 0x.
bool cellNumber(const std::string &cell, int64_t *out);

// The column of the table's type whose JSON key is key, or -1.
long columnOf(const ObjectTable &table, const char *key);

} // namespace rimuhost
